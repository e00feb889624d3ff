/*
 * Turns the values arriving for one channel into timed temperature rows and spreads each row over
 * the display series, the log and the overview. update_data picks one of three paths by channel
 * and tag; an accepted row goes through store, and note_received marks the channel as live. The
 * zero offset found by calculate_zero_offset enters only the well paths and only rows still to
 * come; stored rows stay as they are. Every change also has to reach the log's sink exactly once,
 * either from the log itself or, when only the newest row is kept, from here.
 */
#include "channel_controller.h"

#include <cmath>

#include "common/clock.h"
#include "common/constants.h"
#include "common/csv.h"
#include "common/csv_file.h"
#include "common/tags.h"

#include <utility>

namespace vorin {

ChannelController::ChannelController(int id, ChannelHost& host, Keeping keeping)
    : channel_id_(id), time_data_(MAX_DATA_POINTS), temp_data_(MAX_DATA_POINTS), logged_data_(id), host_(&host), keeping_(keeping)
{
}

bool ChannelController::_is_ir_direct(const QString& tag_id) { return is_ir_direct_tag(tag_id); }

// Places the sample `ms_offset` before its arrival, in seconds since the run start: arrival at
// 1000.5 with a start of 990.0 and an offset of 250 ms gives 10.25.
double ChannelController::recorded_time(double now, int ms_offset) const { return now - host_->global_start_time() - ms_offset / 1000.0; }

void ChannelController::store(double time, double period, double temperature, const QString& tag)
{
    // The log is bypassed here, so the sink that append would have told is told directly. The
    // series stay empty in this mode, and whatever reads them finds no rows.
    if (keeping_ == Keeping::Newest) {
        newest_passed_.emplace(time, temperature);
        if (LogSink* sink = logged_data_.sink()) sink->row_appended(channel_id_, time, period, temperature, tag);
        return;
    }
    time_data_.push_back(time);
    temp_data_.push_back(temperature);
    // append tells the sink itself; a second call here would report the row twice.
    logged_data_.append(time, period, temperature, tag);
    overview_.add(time, temperature);
}

void ChannelController::note_received(double now)
{
    last_update_time_ = now;
    has_received_data_ = true;
}

UpdateResult ChannelController::update_data(int ms_offset, double period, const QString& tag_id,
                                            const Calibration* record, std::optional<double> received_at)
{
    // Without a start there is nothing to measure time from: the row is dropped before its tag or
    // arrival is noted.
    if (host_->global_start_time() < 0) return {};
    const double now = received_at ? *received_at : host_->now();
    // The channel is tested before the tag, so a channel that is no well takes the reference path
    // whatever its tag says. On this path and the infrared one `period` already holds a
    // temperature.
    if (!is_well(channel_id_)) return reference_path(now, ms_offset, period, tag_id);
    if (_is_ir_direct(tag_id)) return ir_direct_path(now, ms_offset, period, tag_id);
    return photodiode_path(now, ms_offset, period, tag_id, record);
}

UpdateResult ChannelController::reference_path(double now, int ms_offset, double value, const QString& tag)
{
    // Stored as it came: no range check, no zero offset, and the current tag is left alone. The
    // period of 0 marks a row without a frequency.
    store(recorded_time(now, ms_offset), 0.0, value, tag);
    note_received(now);
    return {tag, std::nullopt, value};
}

UpdateResult ChannelController::ir_direct_path(double now, int ms_offset, double value, const QString& tag)
{
    // The tag is taken over even when the value is then refused; a refused value neither stores a
    // row nor counts as received data.
    current_tag_id_ = tag;
    if (!in_accepted_range(value)) return {};
    const double temperature = value + zero_offset_;
    store(recorded_time(now, ms_offset), 0.0, temperature, tag);
    note_received(now);
    return {current_tag_id_, std::nullopt, temperature};
}

UpdateResult ChannelController::photodiode_path(double now, int ms_offset, double period, const QString& tag,
                                                const Calibration* record)
{
    // Calibration is asked for once per change of tag, not per row. An empty or "N/A" tag still
    // becomes the current one, so going back to the earlier tag asks again.
    if (current_tag_id_ != tag) {
        current_tag_id_ = tag;
        if (!tag.isEmpty() && tag != u"N/A") host_->fetch_calibration(channel_id_, tag);
    }
    // Also keeps the division below from meeting zero.
    if (period <= 0) return {current_tag_id_, std::nullopt, std::nullopt};
    note_received(now);  // a live period counts as data even before it can be converted
    if (!_is_calibrated(record)) return {current_tag_id_, std::nullopt, std::nullopt};
    // Microseconds to hertz: a period of 250 gives 4000.
    const double frequency = 1000000.0 / period;
    const double temperature = _calculate_temperature(frequency, *record, zero_offset_);
    // Here the converted temperature is checked, offset included. A refused one shows nothing, yet
    // the channel already counts as live.
    if (!in_accepted_range(temperature)) return {};
    store(recorded_time(now, ms_offset), period, temperature, tag);
    return {current_tag_id_, frequency, temperature};
}

// Both means cover the same stretch of time, counted back from this channel's newest row, not the
// target's. With an own mean of 24.6 and a target mean of 25.0 the offset becomes 0.4. Each early
// return of 0.0 leaves the stored offset unchanged.
double ChannelController::calculate_zero_offset(const ChannelController& target)
{
    if (time_data_.empty() || target.time_data_.empty()) return 0.0;
    const double cutoff = time_data_.back() - ZERO_TO_AVERAGE_SECONDS;
    auto recent_mean = [cutoff](const ChannelController& c) -> std::optional<double> {
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < c.time_data_.size(); ++i) {
            if (c.time_data_[i] >= cutoff && std::isfinite(c.temp_data_[i])) {  // a bad reading never becomes an offset
                sum += c.temp_data_[i];
                ++count;
            }
        }
        if (count == 0) return std::nullopt;
        return sum / static_cast<double>(count);
    };
    const auto own = recent_mean(*this);
    const auto other = recent_mean(target);
    if (!own || !other) return 0.0;
    if (!std::isfinite(*other - *own)) return 0.0;
    zero_offset_ = *other - *own;
    return zero_offset_;
}

QString ChannelController::get_display_name() const
{
    if (channel_name_ && !channel_name_->isEmpty()) return *channel_name_;
    return QStringLiteral("Ch %1").arg(channel_id_);
}

void ChannelController::set_channel_name(const std::optional<QString>& name)
{
    // An empty name is kept as no name, and the sink hears of it as an empty string.
    channel_name_ = name && !name->isEmpty() ? name : std::nullopt;
    if (LogSink* sink = logged_data_.sink()) sink->named(channel_id_, channel_name_.value_or(QString()));
}

std::optional<std::pair<double, double>> ChannelController::add_annotation(const QString& note)
{
    // The log holds no rows in this mode, so the note goes straight to the sink and is tied to the
    // time of the newest row passed on.
    if (keeping_ == Keeping::Newest) {
        if (!newest_passed_) return std::nullopt;
        if (LogSink* sink = logged_data_.sink()) sink->annotated(channel_id_, note);
        annotations_.emplace_back(newest_passed_->first, note);
        return newest_passed_;
    }
    if (logged_data_.empty()) return std::nullopt;
    const std::size_t last = logged_data_.size() - 1;
    // The log keeps one note per row and tells the sink; annotations_ gains an entry for each
    // call.
    logged_data_.annotate_last(note);
    annotations_.emplace_back(logged_data_.time(last), note);
    return std::make_pair(logged_data_.time(last), logged_data_.temperature(last));
}

// Starts the channel afresh under `tag_id`, or under no tag. Its name and calibration survive.
void ChannelController::clear_data(const std::optional<QString>& tag_id)
{
    // The log reports its own clearing only when it holds rows, which it never does in Newest
    // mode; this line covers that mode, so the sink hears of a clearing once.
    if (LogSink* sink = logged_data_.sink(); sink && std::exchange(newest_passed_, std::nullopt)) sink->cleared(channel_id_);
    time_data_.clear();
    temp_data_.clear();
    logged_data_.clear();
    overview_.clear();
    annotations_.clear();
    current_tag_id_ = tag_id;
    last_update_time_.reset();
    has_received_data_ = false;
    zero_offset_ = 0.0;
}

QString ChannelController::_generate_default_filename() const
{
    // The given name wins, then a usable tag, then the channel number: "Cell A" leads to
    // "Cell-A-", the start time and ".csv".
    QString name;
    if (channel_name_ && !channel_name_->isEmpty())
        name = QString(*channel_name_).replace(u' ', u'-');
    else if (current_tag_id_ && !current_tag_id_->isEmpty() && *current_tag_id_ != u"N/A")
        name = *current_tag_id_;
    else
        name = QStringLiteral("Channel-%1").arg(channel_id_);
    // A tag comes from the device: keep it from steering the suggested path to another folder.
    name.replace(u'/', u'-').replace(u'\\', u'-');
    const QDateTime start = host_->global_start_datetime();
    const QString time = start.isValid() ? file_time_stamp(start) : QStringLiteral("NoData");
    return name + u'-' + time + QStringLiteral(".csv");
}

Outcome ChannelController::_write_data_to_csv(const QString& file_path) const
{
    csv::FileWriter writer(file_path);
    std::string& out = writer.buffer();
    out.append("Timestamp (s),Temperature (C),Annotations").append(csv::LINE_END);
    // Stops at the first failed write instead of formatting the remaining rows of a long run.
    for (std::size_t i = 0; i < logged_data_.size() && writer.ok(); ++i) {
        csv::append_fixed(out, logged_data_.time(i), 6);
        out.push_back(',');
        csv::append_fixed(out, logged_data_.temperature(i), 4);
        out.push_back(',');
        QString note = logged_data_.annotation(i);
        // The file has no tag column, so the current tag travels in the first row's annotation:
        // tag AB12 and note "start" become "TagID:AB12; start".
        if (i == 0 && current_tag_id_ && !current_tag_id_->isEmpty())
            note = note.isEmpty() ? QStringLiteral("TagID:") + *current_tag_id_
                                  : QStringLiteral("TagID:%1; %2").arg(*current_tag_id_, note);
        csv::append_field(out, note);
        out.append(csv::LINE_END);
        writer.flush_if_full();
    }
    if (!writer.finish())
        return Outcome::failed(QStringLiteral("Error saving %1 file: %2").arg(get_display_name(), writer.error()));
    return Outcome::done(QStringLiteral("Data for %1 saved").arg(get_display_name()));
}

}  // namespace vorin
