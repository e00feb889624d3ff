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

#include "analysis/data_sources.h"
#include "recording/run_description.h"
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
    std::vector<RunDescription::Derived> derived;   // the traces shown with it, from the description
    static constexpr std::size_t MAX_MARKS = 5000;  // notes drawn on the plot
};

using ReadProgress = std::function<bool(double)>;  // as for the loaders: 0…1; false cancels

// A kind of file a saved run can be in, and how it is read. A new kind is one reader and one
// entry in run_formats() (opened_run.cpp): Open Run, its filter, the run viewer and the
// Energy Analysis's Load take it from there.
struct RunFormat {
    QString pattern;                     // "*.vjournal"
    bool (*holds)(const QString& path);  // by the file's name
    void (*read)(OpenedRun& run, const QString& path, const ReadProgress& progress, const std::shared_ptr<ChunkStore>& store);
    bool analysed_from_file;  // the Energy Analysis reads the file itself (a CSV), not the run
};
const std::vector<RunFormat>& run_formats();
const RunFormat& run_format_of(const QString& path);  // the all-channels CSV when no other holds it
QString run_files_filter();                           // "Runs (*.csv *.vjournal);;All Files (*)"

// Reads `path` in its format (and the run description beside a CSV, if any). Full log chunks
// go to `store` when given. Every row enters the run through its ingest.
OpenedRun open_run_file(const QString& path, const ReadProgress& progress, std::shared_ptr<ChunkStore> store);
// The Energy Analysis's data from a run file of any format: a CSV read as the analysis reads
// it, any other through the run it holds.
energy::LoadResult load_run_for_analysis(const QString& path, const ReadProgress& progress);

}  // namespace vorin
