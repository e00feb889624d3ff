// What kind of thing happened, where a report of it shows, and the report itself: every
// component says what happened as a Report into the event log, and the log's listeners (the
// status bar, the console, the run's publisher) take from it what is theirs.
#pragma once

#include <utility>

#include <QString>

namespace vorin {

enum class EventKind { Status, Device, Error, Connection, Calibration, User };

// Log: kept in the event log only; StatusBar: kept and shown on the status bar; Console: not
// kept, only its console line printed (a reader's lines beyond what a flood lets the log keep).
enum class Reach { Log, StatusBar, Console };

struct Report {
    Report(EventKind kind, QString text, Reach reach = Reach::StatusBar, QString console = {}, QString reader_error = {})
        : kind(kind), text(std::move(text)), reach(reach), console(std::move(console)), reader_error(std::move(reader_error))
    {
    }
    EventKind kind;
    QString text;
    Reach reach;
    QString console;       // the standard output's line, when the report has one
    QString reader_error;  // a reader's error line, for those who publish the run
};

}  // namespace vorin
