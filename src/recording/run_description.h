// What a saved run's CSV cannot hold, in a file beside it ("NAME.csv.run.json"): when the run
// started (date, time and UTC offset), the reader, each channel's name, label and colour, the
// notes, the device's events and the gaps in the data. The CSV keeps its own format.
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "channels/channel_controller.h"

namespace vorin {

struct RunDescription {
    struct Channel {
        int id = 0;
        QString name;    // as the CSV's columns name it
        QString label;   // the reader's place ("A1"), empty for a block reference
        QString colour;  // "#rrggbb"
    };
    struct Note {
        QString channel;
        double time = 0;  // s since the run start
        QString text;
    };
    struct Event {
        QDateTime when;
        QString kind;
        QString text;
    };
    struct Gap {
        QString channel;
        double from = 0, to = 0;  // s since the run start: the samples either side
    };
    // A derived trace shown with the run (computed again when the run is opened).
    struct Derived {
        QString kind;                    // of the registry: "reference_difference", "rate", …
        QStringList inputs;              // the channels' names, as the CSV's columns name them
        std::vector<double> parameters;  // a rate's window, a baseline's span
        QString name;                    // "A1 − BlockRef00"
    };
    QDateTime start;
    QString reader_id, reader_type;
    std::vector<Channel> channels;
    std::vector<Note> notes;
    std::vector<Event> events;
    std::vector<Gap> gaps;
    std::vector<Derived> derived;
    static constexpr std::size_t MAX_DERIVED = 256;
    static constexpr int MAX_DERIVED_INPUTS = 64;
    static constexpr int MAX_DERIVED_PARAMETERS = 8;
    static constexpr std::size_t MAX_GAPS = 10000;  // a link that dropped all day stays a file of a few MB
    // What a description read back may hold: more is left out (and counted), a longer text is
    // cut, so a side file never costs more than the run it describes.
    static constexpr std::size_t MAX_NOTES = 20000;
    static constexpr std::size_t MAX_EVENTS = 20000;
    static constexpr std::size_t MAX_CHANNELS = 1000;
    static constexpr qsizetype MAX_TEXT = 4096;
    std::size_t left_out = 0;  // notes, events, gaps and channels beyond the limits
    std::size_t cut = 0;       // texts cut to MAX_TEXT
};

// The notes and gaps of the channels' logs (a pass over every row: run it on a worker).
void describe_logs(RunDescription& description, const std::vector<const ChannelController*>& channels);
// The description as JSON text (UTF-8, indented).
QByteArray run_description_json(const RunDescription& description);
// A description read back: nothing when the text is not one. Fields of the wrong kind are left
// out (a note without a finite time, a colour that is none), never guessed.
std::optional<RunDescription> parse_run_description(const QByteArray& json);
bool operator==(const RunDescription& a, const RunDescription& b);
// "NAME.csv.run.json" for "NAME.csv".
QString run_description_path(const QString& csv_path);

}  // namespace vorin
