// The energy results file: the results text as "# " comment lines (LF), a "#" line, then CSV
// (CR LF) with "Time (s)" and one "{label} Energy (J)" column per analysed channel.
#pragma once

#include <QString>

#include "analysis/energy_analysis.h"
#include "common/outcome.h"

namespace vorin::energy {

// The file's whole content.
std::string results_file_content(const AnalysisResult& result);
// Writes it; an empty text on success, else the system's description of the failure.
Outcome write_results_file(const QString& path, const AnalysisResult& result);

// Keeps the samples with start ≤ t ≤ end in every series (every key stays).
DataMap _slice_to_window(const DataMap& data, double start, double end);
// True when the times ascend (ties allowed) and none is NaN or infinite.
bool ascending_and_finite(const std::vector<double>& t);
// The largest time over all series, if any series has samples.
std::optional<double> latest_time(const DataMap& data);

}  // namespace vorin::energy
