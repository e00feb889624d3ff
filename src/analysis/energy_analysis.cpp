#include "energy_analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include <QStringList>

#include "analysis/results_file.h"
#include "common/csv.h"
#include "common/helper_thread.h"

namespace vorin::energy {

namespace {

// The largest finite time of a series; NaN fails the comparison and infinities are left out.
double latest_finite(const std::vector<double>& times)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    double latest = -inf;
    for (double t : times)
        if (t > latest && t < inf) latest = t;
    return latest;
}

}  // namespace

void DataMap::set(const QString& key, Series series)
{
    bool replaced = false;
    for (auto& item : items_) {
        if (item.first == key) {
            item.second = std::move(series);
            replaced = true;
            break;
        }
    }
    // Worked out here, not on first use: a map is read from the analysis thread and the GUI
    // thread at once, so reading it must never write.
    if (!replaced) {
        items_.emplace_back(key, std::move(series));
        latest_ = std::max(latest_, latest_finite(items_.back().second.time));
        return;
    }
    latest_ = -std::numeric_limits<double>::infinity();
    for (const auto& item : items_) latest_ = std::max(latest_, latest_finite(item.second.time));
}

const Series* DataMap::find(const QString& key) const
{
    for (const auto& item : items_)
        if (item.first == key) return &item.second;
    return nullptr;
}

std::optional<double> DataMap::latest_time() const
{
    return latest_ > -std::numeric_limits<double>::infinity() ? std::optional<double>(latest_) : std::nullopt;
}

QStringList DataMap::keys() const
{
    QStringList out;
    for (const auto& item : items_) out << item.first;
    return out;
}

QString shortest_decimal(double value)
{
    if (!std::isfinite(value)) return csv::format_fixed(value, 0);
    char buffer[400];
    // Plain decimals where they are readable, as Python's repr writes them.
    const bool plain = value == 0 || (std::fabs(value) >= 1e-4 && std::fabs(value) < 1e16);
    const auto end = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr
                           : std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(end - buffer));
    if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
    return text;
}

std::pair<std::vector<double>, std::vector<double>> remove_spikes_with_time(const std::vector<double>& time,
                                                                            const std::vector<double>& temp,
                                                                            double threshold)
{
    if (time.size() != temp.size()) throw std::invalid_argument("Time and data arrays must have the same length");
    // NaN samples go first; spikes are then judged on what is left, all on the same series.
    // Infinite readings and non-finite times are no measurements either.
    auto unusable = [&](std::size_t i) { return !std::isfinite(temp[i]) || !std::isfinite(time[i]); };
    bool has_unusable = false;
    for (std::size_t i = 0; i < temp.size() && !has_unusable; ++i) has_unusable = unusable(i);
    std::vector<double> clean_t, clean_y;
    if (has_unusable) {
        for (std::size_t i = 0; i < temp.size(); ++i) {
            if (unusable(i)) continue;
            clean_t.push_back(time[i]);
            clean_y.push_back(temp[i]);
        }
    }
    const std::vector<double>& t = has_unusable ? clean_t : time;
    const std::vector<double>& y = has_unusable ? clean_y : temp;
    const std::size_t n = y.size();
    std::vector<double> kept_t, kept_y;
    kept_t.reserve(n);
    kept_y.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const bool interior = n >= 3 && k > 0 && k + 1 < n;
        if (interior && (std::fabs(y[k] - y[k - 1]) > threshold || std::fabs(y[k] - y[k + 1]) > threshold)) continue;
        kept_t.push_back(t[k]);
        kept_y.push_back(y[k]);
    }
    return {std::move(kept_t), std::move(kept_y)};
}

namespace {

// A strict weak order even with NaN among the values (they go last).
bool ascending_nan_last(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Insertion sort while it stays cheap: real timestamps are nearly in order (a sample arriving
// late moves back a place or two), so this is linear for them. Gives up past the budget.
bool insertion_sort_within(std::vector<std::pair<double, double>>& samples, std::size_t budget)
{
    std::size_t moves = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto sample = samples[i];
        std::size_t j = i;
        while (j > 0 && ascending_nan_last(sample.first, samples[j - 1].first)) {
            samples[j] = samples[j - 1];
            --j;
            if (++moves > budget) return false;
        }
        samples[j] = sample;
    }
    return true;
}

}  // namespace

std::optional<Series> in_time_order(const Series& series)
{
    if (series.time.size() != series.temp.size()) throw std::invalid_argument("Time and data arrays must have the same length");
    if (ascending_and_finite(series.time)) return std::nullopt;
    std::vector<std::pair<double, double>> samples(series.time.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = {series.time[i], series.temp[i]};
    if (!insertion_sort_within(samples, 8 * samples.size() + 64)) {
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = {series.time[i], series.temp[i]};
        std::stable_sort(samples.begin(), samples.end(),
                         [](const auto& a, const auto& b) { return ascending_nan_last(a.first, b.first); });
    }
    Series sorted;
    sorted.time.reserve(samples.size());
    sorted.temp.reserve(samples.size());
    for (const auto& [t, y] : samples) {
        sorted.time.push_back(t);
        sorted.temp.push_back(y);
    }
    return sorted;
}

std::vector<double> resample_to_reference(const std::vector<double>& temp, const std::vector<double>& time,
                                          const std::vector<double>& reference)
{
    std::optional<Series> sorted;  // only for times out of order
    if (!ascending_and_finite(time)) sorted = in_time_order(Series{time, temp});
    const std::vector<double>& xs = sorted ? sorted->time : time;
    const std::vector<double>& ys = sorted ? sorted->temp : temp;
    std::vector<double> out(reference.size());
    if (xs.empty()) return out;
    // Reference times that step backwards (real timestamps do) are visited in ascending order,
    // so the search through the samples only ever walks forward: linear after one sort.
    std::vector<std::size_t> visit;
    if (!ascending_and_finite(reference)) {
        visit.resize(reference.size());
        std::iota(visit.begin(), visit.end(), 0);
        std::stable_sort(visit.begin(), visit.end(),
                         [&](std::size_t a, std::size_t b) { return ascending_nan_last(reference[a], reference[b]); });
    }
    const std::size_t n = xs.size();
    const double x_first = xs.front(), x_last = xs.back();
    std::size_t j = 0;  // xs[j] <= r < xs[j+1] inside the range; only walks forward
    for (std::size_t k = 0; k < reference.size(); ++k) {
        const std::size_t i = visit.empty() ? k : visit[k];
        const double r = reference[i];
        if (r <= x_first) {
            out[i] = ys.front();
        } else if (r >= x_last) {
            out[i] = ys[n - 1];
        } else {
            while (xs[j + 1] <= r) ++j;  // stops before the end since r < x_last
            out[i] = ys[j] + (r - xs[j]) * (ys[j + 1] - ys[j]) / (xs[j + 1] - xs[j]);
        }
    }
    return out;
}

EnergyTerms calculate_energy(const std::vector<double>& temp, const std::vector<double>& time,
                             const std::vector<double>& block_temp, double c, double k, double t0)
{
    const std::size_t n = temp.size();
    EnergyTerms terms;
    terms.energy.resize(n);
    terms.capacity.resize(n);
    terms.conduction.resize(n);
    double integral = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) integral += (temp[i] - block_temp[i]) * (time[i] - time[i - 1]);
        terms.conduction[i] = integral;
        terms.capacity[i] = temp[i] - t0;
        terms.energy[i] = c * terms.capacity[i] + k * integral;
    }
    return terms;
}

std::optional<QString> _find_block_ref_key(const DataMap& data)
{
    std::optional<QString> best;
    for (const auto& [key, series] : data.items())
        if (key.startsWith(QLatin1String("BlockRef")) && (!best || key < *best)) best = key;
    return best;
}

namespace {

QString results_text(double c, double k, std::pair<double, double> zeroing, const QStringList& analysed,
                     const std::vector<double>& tb, const std::vector<PlotRecord>& plots)
{
    QString text;
    text += QStringLiteral("Energy Analysis Results\n") + QString(40, u'=') + u'\n';
    text += QStringLiteral("Heat Capacity (C): %1 J/K\n").arg(shortest_decimal(c));
    text += QStringLiteral("Thermal Conductance (K): %1 W/K\n").arg(shortest_decimal(k));
    text += QStringLiteral("Zeroing window: [%1, %2] s\n\n").arg(csv::format_fixed(zeroing.first, 2), csv::format_fixed(zeroing.second, 2));
    text += QStringLiteral("Channels analyzed: %1\n").arg(analysed.join(QStringLiteral(", ")));
    text += QStringLiteral("Time range: %1 \u2013 %2 s\n").arg(csv::format_fixed(tb.front(), 2), csv::format_fixed(tb.back(), 2));
    text += QStringLiteral("Duration: %1 s\n\n").arg(csv::format_fixed(tb.back() - tb.front(), 2));
    text += QStringLiteral("Final Energy Values:\n");
    for (const PlotRecord& p : plots) text += QStringLiteral("  %1: %2 J\n").arg(p.label, csv::format_fixed(p.y.back(), 4));
    return text;
}

// The energy curve of one channel on the block's time base; nothing when too little is left.
std::optional<std::vector<double>> channel_energy(const Series& series, const std::vector<double>& tb, const std::vector<double>& Tb,
                                                  const std::vector<std::size_t>& inside, double c, double k, double t0)
{
    const std::optional<Series> sorted = in_time_order(series);
    const Series& ordered = sorted ? *sorted : series;
    const auto [t, y] = remove_spikes_with_time(ordered.time, ordered.temp, 0.3);
    if (y.size() < 2) return std::nullopt;
    std::vector<double> u = resample_to_reference(y, t, tb);
    double offset = 0;
    for (std::size_t i : inside) offset += u[i] - Tb[i];
    offset /= static_cast<double>(inside.size());
    // Zeroing and energy in place: the same sums as calculate_energy, without its extra arrays.
    double integral = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double zeroed = u[i] - offset;
        if (i > 0) integral += (zeroed - Tb[i]) * (tb[i] - tb[i - 1]);
        u[i] = c * (zeroed - t0) + k * integral;
    }
    return u;
}

}  // namespace

namespace {

// A series whose time and temperature arrays differ in length cannot be analysed.
std::optional<AnalysisResult> length_mismatch(const DataMap& data)
{
    for (const auto& [key, series] : data.items())
        if (series.time.size() != series.temp.size())
            return AnalysisResult::failure(QStringLiteral("Error: Time and data arrays must have the same length (") + key +
                                           QStringLiteral(")."));
    return std::nullopt;
}

// The block series without samples whose time is not a finite number (its temperatures are
// kept as they are, NaN included); nothing when every time is finite, so the usual case
// costs no copy.
std::optional<Series> block_without_bad_times(const Series& block)
{
    if (std::all_of(block.time.begin(), block.time.end(), [](double t) { return std::isfinite(t); })) return std::nullopt;
    Series out;
    out.time.reserve(block.time.size());
    out.temp.reserve(block.temp.size());
    for (std::size_t i = 0; i < block.time.size(); ++i) {
        if (!std::isfinite(block.time[i])) continue;
        out.time.push_back(block.time[i]);
        out.temp.push_back(block.temp[i]);
    }
    return out;
}

}  // namespace

AnalysisResult analyze(const DataMap& data, double c, double k, std::pair<double, double> zeroing)
{
    if (auto mismatch = length_mismatch(data)) return std::move(*mismatch);
    try {
        return analyze_checked(data, c, k, zeroing);
    } catch (const std::exception& e) {  // out of memory on a huge file, for one
        return AnalysisResult::failure(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
    }
}

AnalysisResult analyze_checked(const DataMap& data, double c, double k, std::pair<double, double> zeroing)
{
    const auto block_key = _find_block_ref_key(data);
    if (!block_key)
        return AnalysisResult::failure(QStringLiteral("Error: Block reference data not found.\n"
                                                      "Please ensure the block reference is connected and collecting data."));
    const Series& recorded = *data.find(*block_key);
    std::optional<Series> cleaned = block_without_bad_times(recorded);
    const Series& finite = cleaned ? *cleaned : recorded;
    if (std::optional<Series> sorted = in_time_order(finite)) cleaned = std::move(sorted);
    const Series& block = cleaned ? *cleaned : recorded;
    if (block.time.empty()) return AnalysisResult::failure(QStringLiteral("Error: Block reference has no data."));
    const std::vector<double>& tb = block.time;
    const std::vector<double>& Tb = block.temp;
    std::vector<std::size_t> inside;
    for (std::size_t i = 0; i < tb.size(); ++i)
        if (tb[i] > zeroing.first && tb[i] < zeroing.second) inside.push_back(i);
    if (inside.empty())
        return AnalysisResult::failure(
            QStringLiteral("Error: No block reference data in zeroing window [%1, %2] s.\nAdjust the zeroing time range.")
                .arg(csv::format_fixed(zeroing.first, 1), csv::format_fixed(zeroing.second, 1)));
    double t0 = 0;
    for (std::size_t i : inside) t0 += Tb[i];
    t0 /= static_cast<double>(inside.size());
    AnalysisResult result;
    QStringList analysed;
    const auto time_base = std::make_shared<const std::vector<double>>(tb);
    // Channels are independent: they are worked on by two threads, and kept in map order.
    std::vector<const std::pair<QString, Series>*> work;
    for (const auto& item : data.items())
        if (!item.first.startsWith(QLatin1String("BlockRef")) && !item.second.time.empty()) work.push_back(&item);
    std::vector<std::optional<std::vector<double>>> energies(work.size());
    const HelperThread::Body analyse = [&](std::size_t w) { energies[w] = channel_energy(work[w]->second, tb, Tb, inside, c, k, t0); };
    std::size_t samples = 0;
    for (const auto* item : work) samples += item->second.time.size();
    // Starting a thread costs more than a short file's whole analysis.
    constexpr std::size_t SAMPLES_WORTH_A_THREAD = 20000;
    if (work.size() < 2 || samples < SAMPLES_WORTH_A_THREAD) {
        for (std::size_t w = 0; w < work.size(); ++w) analyse(w);
    } else {
        HelperThread().split(work.size(), analyse);
    }
    for (std::size_t w = 0; w < work.size(); ++w) {
        if (!energies[w]) continue;
        PlotRecord record;
        record.shared_x = time_base;
        record.y = std::move(*energies[w]);
        record.label = work[w]->first;
        result.plots.push_back(std::move(record));
        analysed << work[w]->first;
    }
    if (result.plots.empty()) {
        result.text = QStringLiteral("No channels with sufficient data to analyze.");
        return result;
    }
    result.text = results_text(c, k, zeroing, analysed, tb, result.plots);
    return result;
}

}  // namespace vorin::energy
