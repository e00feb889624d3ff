#include "app/live_plot/whole_run.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/background_task.h"
#include "channels/channel_controller.h"

namespace vorin {
namespace {

// Rows [from, to) of the log with times before `before`, copied as they are. (Stored chunks'
// pages read here are handed back by the window once a minute.)
Series rows_of(const ChannelLog& log, std::size_t from, std::size_t to, double before)
{
    Series out;
    out.first.reserve(to - from);
    out.second.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        const double t = log.time(i);
        // The negated `<` also skips a row whose time is NaN.
        if (!(t < before)) continue;
        out.first.push_back(t);
        out.second.push_back(log.temperature(i));
    }
    return out;
}

// The points of `series` within [from, to] and one beyond each side, with times before
// `before`, reduced to `bins`.
Series within(const Series& series, double from, double to, double before, std::size_t bins)
{
    const std::vector<double>& t = series.first;
    const std::size_t first = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), from) - t.begin());
    const std::size_t last = static_cast<std::size_t>(std::upper_bound(t.begin() + static_cast<std::ptrdiff_t>(first), t.end(), to) - t.begin());
    // With times 10, 20, 30, 40 and a view from 15 to 25, first is 1 and last is 2, so a = 0 and b
    // = 3: the points at 10, 20 and 30, and the line reaches both edges.
    std::size_t a = first > 0 ? first - 1 : 0, b = std::min(t.size(), last + 1);
    while (b > a && !(t[b - 1] < before)) --b;
    return decimate_to_bins(t.data() + a, series.second.data() + a, b - a, bins);
}

}  // namespace

OldPart prepare_old_part(const ChannelController& channel, const ExactStretch* exact,
                         const std::optional<std::pair<double, double>>& view, std::size_t bins)
{
    const std::size_t shown = channel.time_data().size();
    const ChannelLog& log = channel.logged_data();
    if (shown == 0 || log.size() <= shown) return {};
    // The newest `shown` rows belong to the display series, so the old part is rows [0, old_rows).
    const std::size_t old_rows = log.size() - shown;
    const double display_start = channel.time_data()[0];
    const double from = view ? view->first : -std::numeric_limits<double>::infinity();
    const double to = view ? std::min(view->second, display_start) : display_start;
    if (!(from < display_start)) return {};
    const RunOverview& overview = channel.overview();
    const auto [first_bucket, last_bucket] = overview.buckets_between(from, to);
    const std::size_t per_bucket = overview.rows_per_bucket();
    // One bucket more on each side: the line runs on to the view's edges.
    const std::size_t b0 = first_bucket > 0 ? first_bucket - 1 : 0;
    const std::size_t b1 = std::min(overview.buckets().size(), last_bucket + 1);
    // The last bucket may reach into the display series, hence the clamp: with 100 rows a bucket,
    // b0 = 3, b1 = 7 and 650 old rows, the span is rows 300 to 650.
    const std::size_t row0 = b0 * per_bucket, row1 = std::min(old_rows, b1 * per_bucket);
    if (row0 >= row1) return {};
    OldPart part;
    if (row1 - row0 <= 2 * bins + 256) {  // few rows: read them here, at once
        part.points = rows_of(log, row0, row1, display_start);
        return part;
    }
    if (b1 - b0 >= bins) {  // the overview is as fine as the picture
        part.points = overview.points(b0, b1, display_start, bins);
        return part;
    }
    // For 4000 rows and 1000 bins this is 4 rows a bin. `bins` is not 0 here, as the comparison
    // above would have returned.
    const std::size_t wanted_per_bin = std::max<std::size_t>(1, (row1 - row0) / bins);
    // What was read still draws the view while the live run moves the display series on, the
    // few rows that left it since read here.
    const bool same_log = exact && exact->owner == &channel &&
                          (exact->first_time == log.time(0) || (std::isnan(exact->first_time) && std::isnan(log.time(0))));
    // The stretch must begin at or before row0 and be at least as fine as wanted. It may end early
    // by no more rows than are read at once above, 2256 for 1000 bins.
    if (same_log && exact->from <= row0 && exact->rows_per_bin <= wanted_per_bin && exact->to + 2 * bins + 256 >= row1) {
        part.points = within(exact->points, from, to, display_start, bins);
        if (exact->to < row1) {
            const Series newer = rows_of(log, exact->to, row1, display_start);
            part.points.first.insert(part.points.first.end(), newer.first.begin(), newer.first.end());
            part.points.second.insert(part.points.second.end(), newer.second.begin(), newer.second.end());
        }
        return part;
    }
    // Meanwhile the overview, and the rows around the view (half its width each side, so a pan
    // finds them read) on the worker.
    part.points = overview.points(b0, b1, display_start, bins);
    const std::size_t margin = (row1 - row0) / 2;
    // Rows 10,000 to 14,000 give a margin of 2000 and so the span 8000 to 16,000. Comparing before
    // subtracting keeps the unsigned start from wrapping below row 0.
    part.wanted = RowSpan{row0 > margin ? row0 - margin : 0, std::min(old_rows, row1 + margin)};
    return part;
}

struct StretchReader::Request {
    const ChannelController* owner = nullptr;
    double first_time = 0;
    std::vector<SharedColumns> pieces;
    RowSpan rows;
    std::size_t bins = 0;
};

StretchReader::StretchReader(QObject* parent) : QObject(parent) {}
// Defined here because the header only declares BackgroundTask, and deleting task_ needs the full
// type.
StretchReader::~StretchReader() = default;

// Asking again for rows that are being read or already wait changes nothing. The log must hold a
// row, since its first time becomes part of the stretch's identity.
void StretchReader::request(const ChannelController& channel, RowSpan rows, std::size_t bins)
{
    const int id = channel.channel_id();
    const auto same = [rows](RowSpan other) { return other.from == rows.from && other.to == rows.to; };
    if (running_ && running_->first == id && same(running_->second)) return;
    if (const auto it = waiting_.find(id); it != waiting_.end() && same(it->second->rows)) return;
    auto r = std::make_shared<Request>();
    r->owner = &channel;
    r->first_time = channel.logged_data().time(0);
    r->pieces = channel.logged_data().share_rows(rows.from, rows.to);
    r->rows = rows;
    r->bins = bins;
    waiting_[id] = std::move(r);
    if (!task_) start_next();
}

void StretchReader::start_next()
{
    task_.reset();
    running_.reset();
    if (waiting_.empty()) return;
    const int id = waiting_.begin()->first;
    std::shared_ptr<Request> r = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    running_ = std::make_pair(id, r->rows);
    const std::uint64_t generation = generation_[id];
    task_ = std::make_unique<Task<std::optional<ExactStretch>>>(
        this,
        [r](const std::atomic<bool>& cancelled) -> std::optional<ExactStretch> {
            std::vector<double> t, v;
            const std::size_t n = r->rows.to - r->rows.from;
            t.reserve(n);
            v.reserve(n);
            for (const SharedColumns& piece : r->pieces) {
                if (cancelled) return std::nullopt;
                t.insert(t.end(), piece.time, piece.time + piece.rows);
                v.insert(v.end(), piece.temperature, piece.temperature + piece.rows);
                piece.release();
            }
            ExactStretch stretch;
            stretch.owner = r->owner;  // compared, never followed, on this thread
            stretch.first_time = r->first_time;
            stretch.from = r->rows.from;
            stretch.to = r->rows.to;
            const std::size_t bins = 2 * r->bins;  // the view is half of what is read
            stretch.rows_per_bin = t.size() <= 2 * bins + 256 ? 1 : t.size() / bins;
            stretch.points = decimate_to_bins(t.data(), v.data(), t.size(), bins);
            return stretch;
        },
        [this, id, generation](std::optional<ExactStretch> stretch) {
            if (stretch) finished(id, generation, std::move(*stretch));  // cancelled only when let go
        });
}

void StretchReader::finished(int channel_id, std::uint64_t generation, ExactStretch stretch)
{
    if (generation_[channel_id] == generation) {
        // Stored before the signal, so that a slot finds it through stretch(). task_ is still set
        // then: a request() made from the slot only waits, and start_next() below picks it up.
        read_[channel_id] = std::move(stretch);
        emit stretch_read(channel_id);
    }
    start_next();
}

void StretchReader::forget(int channel_id)
{
    ++generation_[channel_id];
    read_.erase(channel_id);
    waiting_.erase(channel_id);
}

void StretchReader::forget_all()
{
    for (auto& [id, generation] : generation_) ++generation;
    read_.clear();
    waiting_.clear();
}

// The pointer leads into read_: it dangles once the channel is forgotten, and a newer result
// overwrites what it points to.
const ExactStretch* StretchReader::stretch(int channel_id) const
{
    const auto it = read_.find(channel_id);
    return it == read_.end() ? nullptr : &it->second;
}

}  // namespace vorin
