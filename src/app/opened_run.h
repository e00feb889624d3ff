// The run a saved file holds, read into channels: an all-channels CSV (as "Save All" writes it,
// with the run description beside it) or a recovery journal. No window: "Open Run" shows it,
// and the checks read files through it as the program does.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QString>

#include "run/run.h"

namespace vorin {

class ChunkStore;

// The run a file holds (its channels' logs, display series and overviews), read into a run of
// its own on the worker that read the file.
struct OpenedRun {
    QString error;  // why it could not be opened; empty when it was
    std::unique_ptr<Run> run;        // wells 0…, block references 100…
    QDateTime start;                 // the run's start, when the file or its description says
    std::map<int, QString> colours;  // "#rrggbb" by channel, from the description
    std::vector<std::pair<int, std::pair<double, QString>>> notes;  // channel → (time, text)
    QString notice;  // what was read only in part (a side file too large, notes beyond the limit)
    static constexpr std::size_t MAX_MARKS = 5000;  // notes drawn on the plot
};

// Reads `path` (a journal by its ".vjournal" ending, else an all-channels CSV) and the run
// description beside a CSV, if any. `progress` as for the loaders (0…1; false cancels). Full
// log chunks go to `store` when given. Every row enters the run through its ingest.
OpenedRun open_run_file(const QString& path, const std::function<bool(double)>& progress, std::shared_ptr<ChunkStore> store);

}  // namespace vorin
