/*
 * Turns an analysis result into the text of a results file and writes it, and cuts a set of series
 * down to a time window. One function builds the text whole in memory and the next hands it to the
 * file writer. The window cut uses binary search on a series whose times ascend and tests sample
 * by sample otherwise; it returns new series and leaves its input as it was.
 */
#include "results_file.h"

#include <algorithm>
#include <cmath>

#include <QStringList>

#include "common/csv.h"
#include "common/csv_file.h"

namespace vorin::energy {

std::string results_file_content(const AnalysisResult& result)
{
    std::string out;
    if (!result.text.isEmpty()) {
        QStringList lines = result.text.split(u'\n');
        // Splitting text that ends in a newline leaves an empty last element, which would come out
        // as a stray "# " line: "a\nb\n" splits into "a", "b" and "", and two lines are kept.
        if (result.text.endsWith(u'\n')) lines.removeLast();
        for (const QString& line : lines) out += "# " + line.toStdString() + "\n";
        out += "#\n";
    }
    out += "Time (s)";
    for (const PlotRecord& p : result.plots) {
        out.push_back(',');
        csv::append_field(out, p.label + QStringLiteral(" Energy (J)"));
    }
    out.append(csv::LINE_END);
    // The first plot's times fill the Time column for all plots, so they must share one time axis.
    // A plot with fewer values gets empty cells at its end; values past the first plot's length
    // are not written.
    const std::size_t rows = result.plots.empty() ? 0 : result.plots.front().x().size();
    for (std::size_t i = 0; i < rows; ++i) {
        csv::append_fixed(out, result.plots.front().x()[i], 6);
        for (const PlotRecord& p : result.plots) {
            out.push_back(',');
            if (i < p.y.size()) csv::append_fixed(out, p.y[i], 6);
        }
        out.append(csv::LINE_END);
    }
    return out;
}

Outcome write_results_file(const QString& path, const AnalysisResult& result)
{
    csv::FileWriter writer(path);
    writer.buffer() = results_file_content(result);
    return writer.finish() ? Outcome::done() : Outcome::failed(writer.error());
}

bool ascending_and_finite(const std::vector<double>& t)
{
    if (t.empty()) return true;
    // A NaN fails every comparison; in an ascending series finite ends bound every value.
    if (!std::isfinite(t.front()) || !std::isfinite(t.back())) return false;
    for (std::size_t i = 1; i < t.size(); ++i)
        if (!(t[i] >= t[i - 1])) return false;
    return true;
}

DataMap _slice_to_window(const DataMap& data, double start, double end)
{
    DataMap sliced;
    for (const auto& [key, series] : data.items()) {
        Series part;
        const auto& t = series.time;
        if (ascending_and_finite(t)) {  // the usual case: one contiguous range
            const auto first = std::lower_bound(t.begin(), t.end(), start) - t.begin();
            // Both edges count as inside: times 0, 1, 2, 3 with a window from 1 to 2 give first =
            // 1 and last = 3, two samples. A window that holds no sample gives first >= last and
            // leaves the series empty.
            const auto last = std::upper_bound(t.begin(), t.end(), end) - t.begin();
            if (first < last) {
                part.time.assign(t.begin() + first, t.begin() + last);
                part.temp.assign(series.temp.begin() + first, series.temp.begin() + last);
            }
        } else {
            for (std::size_t i = 0; i < t.size(); ++i) {
                if (!(t[i] >= start && t[i] <= end)) continue;  // NaN times are never inside
                part.time.push_back(t[i]);
                part.temp.push_back(series.temp[i]);
            }
        }
        sliced.set(key, std::move(part));
    }
    return sliced;
}

std::optional<double> latest_time(const DataMap& data) { return data.latest_time(); }

}  // namespace vorin::energy
