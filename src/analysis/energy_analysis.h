// Cumulative heat per sample well, from temperature traces beside a block reference:
//   U(t) = C·(T(t) − T0avg) + K·∫ (T − Tblock) dτ
// with T cleaned of spikes, resampled onto the block's time base and zeroed against the block
// over the zeroing interval. Pure functions, linear in the number of samples.
#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QString>

namespace vorin::energy {

struct Series {
    std::vector<double> time;  // s
    std::vector<double> temp;  // °C, may hold NaN
};

// Channel key → series, in insertion order (which decides the order of the results).
class DataMap {
public:
    void set(const QString& key, Series series);  // a repeated key keeps its first place
    const Series* find(const QString& key) const;
    const std::vector<std::pair<QString, Series>>& items() const { return items_; }
    // Hands every series over (the map is left empty), so a caller can free them one by one.
    std::vector<std::pair<QString, Series>> take_items()
    {
        latest_ = -std::numeric_limits<double>::infinity();
        return std::move(items_);
    }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    QStringList keys() const;

    // The largest finite time over all series.
    std::optional<double> latest_time() const;

private:
    std::vector<std::pair<QString, Series>> items_;
    double latest_ = -std::numeric_limits<double>::infinity();
};

struct PlotRecord {
    PlotRecord() = default;
    PlotRecord(std::vector<double> times, std::vector<double> energy, QString key)
        : shared_x(std::make_shared<const std::vector<double>>(std::move(times))), y(std::move(energy)), label(std::move(key))
    {
    }
    // The block reference's times, one array shared by every record of a result.
    std::shared_ptr<const std::vector<double>> shared_x = std::make_shared<const std::vector<double>>();
    const std::vector<double>& x() const { return *shared_x; }
    std::vector<double> y;  // energy, J
    QString label;
    QString xlabel = QStringLiteral("Time (s)");
    QString ylabel = QStringLiteral("Energy (J)");
};

struct AnalysisResult {
    std::vector<PlotRecord> plots;
    QString text;
    bool error = false;  // `text` says why there is no result
    bool is_error() const { return error; }
    static AnalysisResult failure(QString why) { return {{}, std::move(why), true}; }
};

struct EnergyTerms {
    std::vector<double> energy;      // U
    std::vector<double> capacity;    // T − T0
    std::vector<double> conduction;  // ∫ (T − Tb) dt, right-end rectangles
};

// Drops NaN samples, then every interior sample that differs from a neighbour by more than the
// threshold (all marks decided on the same series). Throws std::invalid_argument for arrays of
// different length.
std::pair<std::vector<double>, std::vector<double>> remove_spikes_with_time(const std::vector<double>& time,
                                                                            const std::vector<double>& temp,
                                                                            double threshold = 0.3);
// The series stably sorted by time (NaN times last); nothing when it already is in order.
// Linear for nearly ordered times, n log n at worst. Every series is analysed in time order, so
// late-arriving samples give the same result as the same samples recorded in order. Throws
// std::invalid_argument for arrays of different length.
std::optional<Series> in_time_order(const Series& series);
// Piecewise-linear interpolation with constant extension beyond both ends. Sample times out of
// order are put in order first (ties keep their recorded order).
std::vector<double> resample_to_reference(const std::vector<double>& temp, const std::vector<double>& time,
                                          const std::vector<double>& reference_time);
EnergyTerms calculate_energy(const std::vector<double>& temp, const std::vector<double>& time,
                             const std::vector<double>& block_temp, double heat_capacity, double conductance, double t0);
std::optional<QString> _find_block_ref_key(const DataMap& data);
// Never throws: every failure, arrays of different length included, is an error record.
AnalysisResult analyze(const DataMap& data, double heat_capacity, double conductance, std::pair<double, double> zeroing);
// The analysis of a map whose series all have equal-length arrays; may throw on exhaustion.
AnalysisResult analyze_checked(const DataMap& data, double heat_capacity, double conductance,
                               std::pair<double, double> zeroing);

// Shortest text that reads back to the same double, with at least one decimal ("10.0", "0.04").
QString shortest_decimal(double value);

}  // namespace vorin::energy
