// vorin-energy's work: one file's analysis as the window would run it, and a batch of files
// analysed in parallel with one summary table. Output order follows the input order,
// whatever the number of jobs.
#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QStringList>

#include "analysis/energy_analysis.h"

namespace vorin::energy {

struct AnalysisSettings {
    double heat_capacity = 10.0;
    double conductance = 0.04;
    std::pair<double, double> zeroing{0.0, 100.0};
    double start = 0.0;
    std::optional<double> end;  // the last data point when not given
};

// One file: the result, or the error text (load failure, analysis error, no channel).
struct FileOutcome {
    QString input;
    QString output;  // the results file written, batch mode only
    std::optional<AnalysisResult> result;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

FileOutcome analyse_file(const QString& path, const AnalysisSettings& settings);

// Results file names in `folder` for each input, named after it ("run.csv" → "run_energy.csv");
// a name already given to an earlier input gets "_2", "_3", ….
QStringList results_file_names(const QStringList& inputs, const QString& folder);

// Analyses every input on `jobs` threads, writes each results file into `folder`; calls
// `progress(done, total)` from the calling thread now and then. Outcomes in input order.
std::vector<FileOutcome> run_batch(const QStringList& inputs, const AnalysisSettings& settings, const QString& folder,
                                   int jobs, const std::function<void(int, int)>& progress = {});

// A reason to refuse the run when an output would replace an input or another output (the
// same file under any name: same device and inode, or the same resolved path); empty if none.
// `outputs` are (what it is, path) pairs, in the order they are written.
QString output_clash(const QStringList& inputs, const std::vector<std::pair<QString, QString>>& outputs);

// The summary table (CSV, CR LF): file, channel, final energy, time range, error.
std::string summary_table(const std::vector<FileOutcome>& outcomes);

}  // namespace vorin::energy
