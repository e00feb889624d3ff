// A saved run read for the command line's answers: an all-channels CSV (with the description
// beside it, when there is one) or a journal, handed over channel by channel in blocks of rows,
// so a file of any length costs the memory of a block.
#pragma once

#include <functional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "common/outcome.h"

namespace vorin::analysis {

struct SavedChannel {
    QString key;    // as the file names it ("A1", "Ch1", "BlockRef00")
    QString label;  // its place on the reader ("A1") when the run's description says; else the key
};

// Rows of one channel, in the file's order; false stops the reading.
using RowsTaken = std::function<bool(const QString& key, const double* time, const double* value, std::size_t count)>;

struct SavedRunInfo {
    QDateTime start;                     // the run's start, when the file or its description says
    std::vector<SavedChannel> channels;  // in the file's order: wells, then block references
};

// Reads `path` (a journal by its suffix, otherwise an all-channels CSV), handing every row to
// `take`; `info` is filled as far as it was read. A failure says why (a journal's is the
// reader's own reason).
Outcome read_saved_run(const QString& path, const RowsTaken& take, SavedRunInfo& info);
// The start and the channels' places from the description beside a CSV (nothing when none).
void read_description_of(const QString& csv_path, SavedRunInfo& info);

// Seconds from the run's start for a typed time: seconds ("90", "12.5") or a clock time
// ("HH:MM" or "HH:MM:SS", the first such time at or after the run's start; only with a start).
// None, with `error`, for text that is neither.
std::optional<double> run_seconds_from_text(const QString& text, const QDateTime& start, QString& error);

}  // namespace vorin::analysis
