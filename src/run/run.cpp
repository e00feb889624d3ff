/*
 * Stores samples of all sources in the channels of one run and tells listeners about them.
 * ingest() decides by the sample's form: live samples pass the pause and start checks, then
 * channel_for() finds or makes the channel and take() stores the value; recorded rows skip those
 * checks and are restored in stretches of one channel. A negative start_time_ means the run has
 * not started. Status and LED levels live in maps beside the channel table, hold only values that
 * were set, and are cleared when a channel is removed.
 */
#include "run/run.h"

#include "run/derived_traces.h"

#include <cmath>

#include "common/clock.h"
#include "common/tags.h"

namespace vorin {

Run::Run(const Clock& clock, QObject* parent) : QObject(parent), clock_(clock), channels_(std::make_unique<ChannelTable>())
{
    derived_ = std::make_unique<DerivedTraces>(*this);
    // Without this, a channel added later under the same id would inherit the old status and LED
    // level.
    connect(channels_.get(), &ChannelTable::removed, this, [this](int id) {
        status_.erase(id);
        led_levels_.erase(id);
    });
}

Run::~Run() = default;

std::unique_ptr<Run> Run::saved()
{
    // The run keeps only a reference to its clock, so the clock is static and outlives the saved
    // runs that share it.
    static const ManualClock stopped(0.0);
    auto run = std::make_unique<Run>(stopped);
    run->set_source_kind(SourceKind::File);
    run->start_time_ = 0.0;
    return run;
}

// A saved run's rows are timed from its start already: its start is 0 on its own clock.
void Run::restore_start(const QDateTime& start)
{
    // Zero already counts as started. No started_run is emitted here, unlike in start_at().
    start_time_ = 0.0;
    start_datetime_ = start;
}

void Run::adopt(Run& other)
{
    reader_ = other.reader_;
    start_time_ = other.start_time_;
    start_datetime_ = other.start_datetime_;
    for (int id : other.channels_->ids()) {
        const ChannelRecord& record = *other.channels_->find(id);
        // Colour and kind are copied before take() removes the channel from the other table, as
        // the record belongs to that table.
        const QColor colour = record.colour;
        const ChannelKind kind = record.kind;
        std::unique_ptr<ChannelController> controller = other.channels_->take(id);
        // The controller gets its new host and log sink before it is added, so whoever hears of
        // the addition finds a channel that already belongs to this run.
        controller->rehost(*this);
        controller->logged_data().set_sink(&log_fanout_);
        channels_->add(std::move(controller), colour, kind);
    }
}

double Run::now() const { return clock_.now(); }

void Run::start_at(double wall_seconds)
{
    start_time_ = wall_seconds;
    // The date is rounded to whole milliseconds while start_time_ keeps the full fraction: 12.3456
    // s becomes 12346 ms.
    start_datetime_ = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(wall_seconds * 1000.0)));
    emit started_run();
}

void Run::start_at(const QDateTime& start)
{
    start_time_ = static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0;
    start_datetime_ = start;
    emit started_run();
}

void Run::forget_start()
{
    // Any negative value makes started() false; the next reading taken in while not paused then
    // starts the run anew.
    start_time_ = -1.0;
    start_datetime_ = QDateTime();
}

int Run::well_count() const
{
    // Before a configuration arrives, the count is that of the reader type.
    if (reader_.configured) return reader_.configured_channel_count;
    return reader_.reader_type == u"VORIN-4" ? VORIN_4_CHANNEL_COUNT : VORIN_24_CHANNEL_COUNT;
}

bool Run::infrared() const { return reader_.hw_reader_type == u"mlx_ir" || reader_.hw_reader_type == u"mlx_ir_smd"; }

ReaderGrid Run::grid() const { return reader_.reader_type == u"VORIN-4" ? READER_MAP_VORIN_4 : READER_MAP_VORIN_24; }

QString Run::grid_name(int well_id) const { return QString::fromStdString(well_grid_name(well_id, grid().cols)); }

ChannelController& Run::add_channel(int channel_id, const QColor& colour, const QString& name, std::optional<ChannelKind> kind)
{
    auto controller = std::make_unique<ChannelController>(channel_id, *this, keeping_);
    controller->set_channel_name(name);
    controller->logged_data().set_sink(&log_fanout_);
    return *channels_->add(std::move(controller), colour, kind).controller;
}

ChannelStatus Run::status(int channel_id) const
{
    const auto it = status_.find(channel_id);
    return it == status_.end() ? ChannelStatus::NotCalibrated : it->second;
}

void Run::set_status(int channel_id, ChannelStatus status)
{
    // Setting NotCalibrated on a channel with no entry equals what status() already reports, so
    // nothing is stored or emitted. LED levels work likewise with their default.
    if (!channels_->contains(channel_id) || this->status(channel_id) == status) return;
    status_[channel_id] = status;
    emit status_changed(channel_id, status);
}

int Run::led_level(int channel_id) const
{
    const auto it = led_levels_.find(channel_id);
    return it == led_levels_.end() ? DEFAULT_LED_LEVEL : it->second;
}

void Run::set_led_level(int channel_id, int level)
{
    if (!channels_->contains(channel_id) || led_level(channel_id) == level) return;
    led_levels_[channel_id] = level;
    emit led_level_changed(channel_id, level);
}

// Channels the reader does not announce: a block reference and a board temperature appear
// with their first sample.
ChannelController* Run::make_channel_for(int channel_id)
{
    const QColor colour = default_colour_ ? default_colour_(channel_id) : QColor();
    switch (kind_of_channel(channel_id)) {
    case ChannelKind::Well: return nullptr;  // every well of the reader is made with its configuration
    case ChannelKind::BlockReference:
        // Two decimal digits, padded with zero: the base id plus 3 is named "BlockRef03".
        return &add_channel(channel_id, colour,
                            QStringLiteral("BlockRef%1").arg(channel_id - BLOCK_REF_CHANNEL_BASE, 2, 10, QLatin1Char('0')));
    case ChannelKind::BoardTemperature: {
        const int well = channel_id - IR_BOARD_TEMP_CHANNEL_OFFSET;
        // A board temperature needs its well: on a reader with 4 wells, offsets 0 to 3 get a
        // channel and 4 is refused.
        if (well >= well_count()) return nullptr;
        return &add_channel(channel_id, colour, grid_name(well) + QStringLiteral(" Board"));
    }
    case ChannelKind::Derived: return nullptr;
    }
    return nullptr;
}

// The channel a sample belongs to (made when the run makes it itself); none to drop it.
ChannelController* Run::channel_for(const RunSample& sample)
{
    int id = sample.channel;
    if (kind_of_channel(id) == ChannelKind::Derived) return nullptr;  // computed here, never taken in
    // An infrared board temperature arrives under its well's id and is told apart by its tag.
    // Shifting the id gives it its own channel, so it does not mix with the well's temperatures.
    if (sample.form == RunSample::Form::Reading && is_well(id) && is_ir_board_temp_tag(sample.tag_text())) {
        if (!keep_board_temperatures_) return nullptr;
        id += IR_BOARD_TEMP_CHANNEL_OFFSET;
    }
    // A recorded row goes to a channel that exists even if its id lies beyond the reader's well
    // count, which the check in channel_of_reader() would refuse.
    if (sample.form == RunSample::Form::Recorded && channels_->contains(id)) return channels_->controller(id);
    return channel_of_reader(id);
}

ChannelController* Run::channel_of_reader(int channel_id)
{
    // A well channel may outlast a change to a smaller reader; its samples are then dropped. With
    // a count of 4, well id 5 yields null although its channel is in the table.
    if (ChannelController* existing = channels_->controller(channel_id))
        return !is_well(channel_id) || (channel_id >= 0 && channel_id < well_count()) ? existing : nullptr;
    return make_channel_for(channel_id);
}

void Run::ingest(const RunSample* samples, std::size_t count)
{
    ChannelController* recorded_into = nullptr;  // the channel of the rows of a saved run just taken
    for (std::size_t i = 0; i < count; ++i) {
        const RunSample& sample = samples[i];
        if (sample.form != RunSample::Form::Recorded) {
            // Pausing drops live samples for good and also keeps them from starting the run;
            // recorded rows are not affected.
            if (paused_) continue;
            if (!started()) {
                if (sample.form == RunSample::Form::Converted) continue;  // a watched run starts with its configuration
                // The start is set before the channel is looked up, so the first reading starts
                // the run even if it is then dropped for lack of a channel.
                start_at(sample.received_at.value_or(now()));
            }
            if (ChannelController* channel = channel_for(sample)) take(*channel, sample);
            continue;
        }
        // The look-up happens only when the channel changes, and the listeners hear of the
        // finished stretch first. Rows of channels 1, 1, 2 cause two look-ups and two calls: one
        // for 1 when 2 begins, one for 2 after the loop.
        if (!recorded_into || recorded_into->channel_id() != sample.channel) {
            if (recorded_into) say_taken(recorded_into->channel_id(), true);
            recorded_into = channel_for(sample);
            // With the pointer null, the next row looks its channel up again, even when it has the
            // same id.
            if (!recorded_into) continue;
        }
        recorded_into->restore_row(sample.time, sample.period, sample.temperature, sample.tag_text());
    }
    if (recorded_into) say_taken(recorded_into->channel_id(), true);
}

void Run::take(ChannelController& channel, const RunSample& sample)
{
    const int id = channel.channel_id();
    switch (sample.form) {
    case RunSample::Form::Reading: take_reading(channel, sample, kind_of_channel(id) == ChannelKind::Well); return;
    case RunSample::Form::Converted:
        channel.take_converted_row(sample.time, sample.temperature, sample.received_at.value_or(now()), sample.tag_text());
        // The other two fields stay empty because a converted sample brings only a temperature.
        // Reading listeners are told before sample listeners, as in take_reading().
        if (is_well(id)) say_reading(id, UpdateResult{std::nullopt, std::nullopt, sample.temperature});
        say_taken(id, true);
        return;
    case RunSample::Form::Recorded: channel.restore_row(sample.time, sample.period, sample.temperature, sample.tag_text()); return;
    }
}

void Run::take_reading(ChannelController& channel, const RunSample& sample, bool well)
{
    const double t = sample.received_at.value_or(now());
    // Only wells have a calibration to pass; other channels hand over null.
    const Calibration* calibration = well ? channel.calibration() : nullptr;
    const UpdateResult r = channel.update_data(sample.ms_offset, sample.period, sample.tag_text(), calibration, t);
    if (well && r.tag) say_reading(channel.channel_id(), r);
    // Sample listeners are called even when no temperature came out, with stored set to false.
    say_taken(channel.channel_id(), r.temperature.has_value());
}

}  // namespace vorin
