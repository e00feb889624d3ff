// Where a run's samples come from: the live reader, a reader watched over a broker, a saved
// file or journal. A source only feeds its run, through `Run::ingest`; what else it knows (a
// link's state, a reader's events) it says through its own signals.
#pragma once

#include <QObject>
#include <QString>

#include "run/run.h"

namespace vorin {

class RunSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual SourceKind kind() const = 0;
    // What the source is, in a line (the log, a window's title).
    virtual QString describe() const = 0;
    // From now on what the source has goes into `run`; the run's source kind becomes this one's.
    void feed(Run& run)
    {
        run.set_source_kind(kind());
        fed_ = &run;
        started_feeding(run);
    }

protected:
    virtual void started_feeding(Run&) {}
    Run* fed() const { return fed_; }

private:
    Run* fed_ = nullptr;
};

}  // namespace vorin
