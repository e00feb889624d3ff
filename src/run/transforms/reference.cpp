/*
 * Turns raw samples into differences from a reference, slopes over a trailing window, or values
 * less a fitted baseline. Where a result depends on samples still to come, the input waits in a
 * queue, and one later take() may append several rows at once. The rate uses the reference
 * difference as its first stage when references are given. Each make() checks the request and
 * returns null if it does not fit, so the constructors can assume valid arguments.
 */
#include "run/transforms/reference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vorin {
namespace {

bool distinct(const std::vector<int>& ids) { return std::set<int>(ids.begin(), ids.end()).size() == ids.size(); }

}  // namespace

// ---- reference_difference ----

ReferenceDifferenceTransform::ReferenceDifferenceTransform(int source, std::vector<int> references) : source_(source)
{
    for (int id : references) references_.push_back({id, {}});
}

std::unique_ptr<Transform> ReferenceDifferenceTransform::make(const TransformRequest& request)
{
    const std::vector<int>& inputs = request.inputs;
    if (inputs.size() < 2 || !distinct(inputs) || !request.parameters.empty()) return nullptr;
    return std::make_unique<ReferenceDifferenceTransform>(inputs[0], std::vector<int>(inputs.begin() + 1, inputs.end()));
}

std::vector<int> ReferenceDifferenceTransform::inputs() const
{
    std::vector<int> ids{source_};
    for (const Reference& r : references_) ids.push_back(r.channel);
    return ids;
}

void ReferenceDifferenceTransform::reset()
{
    pending_.clear();
    for (Reference& r : references_) r.samples.clear();
}

void ReferenceDifferenceTransform::take(int channel_id, double time, double value, DerivedSeries& out)
{
    if (!std::isfinite(time) || !std::isfinite(value)) return;
    if (channel_id == source_) {
        pending_.emplace_back(time, value);
        if (pending_.size() > MAX_PENDING) {
            pending_.pop_front();
            ++dropped_;
        }
    } else {
        const auto r =
            std::find_if(references_.begin(), references_.end(), [channel_id](const Reference& x) { return x.channel == channel_id; });
        if (r == references_.end()) return;
        // Kept in time order, a sample out of its place put back in it.
        const auto at =
            std::upper_bound(r->samples.begin(), r->samples.end(), std::make_pair(time, std::numeric_limits<double>::infinity()));
        // The infinite second member places the new sample after those of equal time, so the
        // latest to arrive is the one reference_at uses.
        r->samples.insert(at, {time, value});
    }
    // Resolving comes first because it moves the oldest pending time, which decides what trimming
    // may drop.
    resolve(out);
    trim_references();
}

std::optional<double> ReferenceDifferenceTransform::reference_at(double t) const
{
    double sum = 0;
    for (const Reference& r : references_) {
        if (r.samples.empty() || r.samples.back().first < t) return std::nullopt;          // wait for it
        if (r.samples.front().first > t) return std::numeric_limits<double>::quiet_NaN();  // before its first
        // The two checks above guarantee a sample at or before t, so after - 1 exists. after is
        // end() only when the last sample lies exactly at t.
        const auto after = std::upper_bound(r.samples.begin(), r.samples.end(), std::make_pair(t, std::numeric_limits<double>::infinity()));
        const auto& [t1, x1] = *(after - 1);
        if (after == r.samples.end() || t1 == t) {
            sum += x1;
            continue;
        }
        const auto& [t2, x2] = *after;
        // With samples (10, 25.0) and (20, 27.0), t = 15 gives 26.0. The divisor is positive
        // because t2 > t >= t1.
        sum += x1 + (x2 - x1) * (t - t1) / (t2 - t1);
    }
    return sum / static_cast<double>(references_.size());
}

void ReferenceDifferenceTransform::resolve(DerivedSeries& out)
{
    while (!pending_.empty()) {
        const auto [t, x] = pending_.front();
        const std::optional<double> reference = reference_at(t);
        // The front sample blocks the rest, so rows leave in the order the source's samples came
        // in.
        if (!reference) return;
        if (!std::isnan(*reference)) {
            out.time.push_back(t);
            out.value.push_back(x - *reference);
        }
        pending_.pop_front();
    }
}

// Each reference keeps its samples from the last one at or before the oldest pending sample.
void ReferenceDifferenceTransform::trim_references()
{
    const double oldest = pending_.empty() ? std::numeric_limits<double>::infinity() : pending_.front().first;
    // With 15 as the oldest pending time, samples at 5, 10 and 20 lose only the 5: 10 and 20 still
    // bracket it.
    for (Reference& r : references_)
        while (r.samples.size() >= 2 && r.samples[1].first <= oldest) r.samples.pop_front();
}

// ---- rate ----

RateTransform::RateTransform(int source, std::vector<int> references, double window) : source_(source), rate_(window)
{
    // An empty reference list must not reach the difference, whose mean would divide by zero.
    if (!references.empty()) difference_.emplace(source, std::move(references));
}

std::unique_ptr<Transform> RateTransform::make(const TransformRequest& request)
{
    const std::vector<int>& inputs = request.inputs;
    if (inputs.empty() || !distinct(inputs) || request.parameters.size() > 1) return nullptr;
    const double window = request.parameters.empty() ? 60.0 : request.parameters[0];
    if (!std::isfinite(window) || !(window > 0)) return nullptr;
    return std::make_unique<RateTransform>(inputs[0], std::vector<int>(inputs.begin() + 1, inputs.end()), window);
}

std::vector<int> RateTransform::inputs() const { return difference_ ? difference_->inputs() : std::vector<int>{source_}; }

void RateTransform::reset()
{
    if (difference_) difference_->reset();
    differences_.clear();
    rate_.reset();
}

void RateTransform::take(int channel_id, double time, double value, DerivedSeries& out)
{
    if (!difference_) {
        if (channel_id == source_ && std::isfinite(time) && std::isfinite(value)) take_value(time, value, out);
        return;
    }
    // One reference sample can release several waiting differences; each goes through the rate in
    // turn, and the buffer is emptied so none is counted twice.
    difference_->take(channel_id, time, value, differences_);
    for (std::size_t i = 0; i < differences_.time.size(); ++i) take_value(differences_.time[i], differences_.value[i], out);
    differences_.clear();
}

void RateTransform::take_value(double time, double value, DerivedSeries& out)
{
    if (const std::optional<double> rate = rate_.add(time, value)) {
        out.time.push_back(time);
        out.value.push_back(*rate);
    }
}

// ---- drift_corrected ----

std::unique_ptr<Transform> DriftCorrectedTransform::make(const TransformRequest& request)
{
    if (request.inputs.size() != 1 || request.parameters.size() != 2) return nullptr;
    const double from = request.parameters[0], to = request.parameters[1];
    if (!std::isfinite(from) || !std::isfinite(to) || from > to) return nullptr;
    return std::make_unique<DriftCorrectedTransform>(request.inputs[0], from, to);
}

void DriftCorrectedTransform::reset()
{
    baseline_ = {};
    closed_ = false;
    held_.clear();
}

// Less the baseline's line; a baseline of equal times (or one sample) is its mean.
double DriftCorrectedTransform::corrected(double time, double value) const
{
    const double slope = baseline_.slope().value_or(0.0);
    // A baseline of (0, 20.0) and (60, 20.6) has slope 0.01 and mean 20.3 at time 30. A value of
    // 21.0 at time 90 becomes 21.0 - 20.9 = 0.1.
    return value - (baseline_.mean() + slope * (time - baseline_.mean_time()));
}

void DriftCorrectedTransform::take(int channel_id, double time, double value, DerivedSeries& out)
{
    if (channel_id != source_ || !std::isfinite(time) || !std::isfinite(value)) return;
    // Samples before from_ are held for output but kept out of the fit. Once closed, even a late
    // sample at or before to_ skips this branch and is corrected at once without changing the
    // line.
    if (!closed_ && time <= to_) {
        if (time >= from_) baseline_.add(time, value);
        held_.emplace_back(time, value);
        // A sample dropped here still counts in baseline_ if it lay in the span; only its output
        // row is lost.
        if (held_.size() > MAX_HELD) {
            held_.pop_front();
            ++dropped_;
        }
        return;
    }
    if (!closed_) {
        closed_ = true;
        if (baseline_.count() > 0)
            for (const auto& [t, x] : held_) {
                out.time.push_back(t);
                out.value.push_back(corrected(t, x));
            }
        held_.clear();
    }
    if (baseline_.count() == 0) return;  // nothing to fit: nothing to correct with
    out.time.push_back(time);
    out.value.push_back(corrected(time, value));
}

}  // namespace vorin
