// One run, without any window: its reader, its channels (controllers, display series, logs,
// names, colours, visibility, status, LED levels), its start and clock. Every sample enters
// through `ingest`, whatever its source; the views, the journal and publishing follow the run
// through its table's signals and its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QObject>

#include "channels/channel_controller.h"
#include "channels/channel_log.h"
#include "channels/channel_status.h"
#include "common/constants.h"
#include "device/device_configuration.h"
#include "run/channel_table.h"

namespace vorin {

class Clock;
class DerivedTraces;

// What the run knows of its reader, from its configuration (defaults before one).
struct ReaderState {
    QString reader_type = QStringLiteral("VORIN-4");
    QString hw_reader_type = QStringLiteral("photodiode");
    bool configured = false;  // a configuration has come from the reader
    std::optional<QString> device_id;
    std::optional<QString> display_name;
    bool has_peltier = true;
    PeltierLimits peltier_config;
    int configured_channel_count = VORIN_4_CHANNEL_COUNT;
};

// One sample on its way into the run, in one of the three forms a source gives.
struct RunSample {
    enum class Form {
        Reading,    // a reader's row: converted here (period through the tag's calibration)
        Converted,  // a temperature another program converted and timed (a watched reader)
        Recorded,   // a row of a saved run: kept as it was recorded
    };
    Form form = Form::Reading;
    int channel = 0;
    int ms_offset = 0;                  // Reading: the age of the reading when the row was sent
    double period = 0;                  // Reading: µs, or °C for direct tags; Recorded: the period column
    double temperature = 0;             // Converted, Recorded
    double time = 0;                    // Converted, Recorded: seconds since the run's start
    std::optional<double> received_at;  // wall-clock seconds the row arrived (now when not given)
    QString tag;
    const QString* tag_ref = nullptr;  // a reading's tag, not copied
    const QString& tag_text() const { return tag_ref ? *tag_ref : tag; }

    // A reading refers to its tag instead of copying it (the hot path): it is taken in before
    // the tag goes, within the call that makes it.
    static RunSample reading(int channel, int ms_offset, double period, const QString& tag, std::optional<double> received_at = {})
    {
        RunSample sample{Form::Reading, channel, ms_offset, period, 0.0, 0.0, received_at, QString()};
        sample.tag_ref = &tag;
        return sample;
    }
    static RunSample converted(int channel, double time, double temperature, double received_at, QString tag)
    {
        return {Form::Converted, channel, 0, 0.0, temperature, time, received_at, std::move(tag)};
    }
    static RunSample recorded(int channel, double time, double period, double temperature, QString tag)
    {
        return {Form::Recorded, channel, 0, period, temperature, time, std::nullopt, std::move(tag)};
    }
};

// Where a run's samples come from.
enum class SourceKind {
    Reader,  // a reader this program is connected to
    Broker,  // a reader another program publishes, watched over a broker
    File,    // a saved run or journal
};

class Run : public QObject, public ChannelHost {
    Q_OBJECT
public:
    explicit Run(const Clock& clock, QObject* parent = nullptr);
    ~Run() override;
    // A run read from a file: it is over, its clock stands still and nothing is fetched.
    static std::unique_ptr<Run> saved();

    // ---- ChannelHost ----
    double global_start_time() const override { return start_time_; }
    QDateTime global_start_datetime() const override { return start_datetime_; }
    double now() const override;
    void fetch_calibration(int channel_id, const QString& tag_id) override { emit calibration_wanted(channel_id, tag_id); }

    // ---- The run's start ----
    bool started() const { return start_time_ >= 0; }
    // Starts the run at `wall_seconds` (a watched reader's own start, say); `started` follows.
    void start_at(double wall_seconds);
    void start_at(const QDateTime& start);  // the start as another program gave it
    // Forgets the start: the next sample begins a new run.
    void forget_start();
    // A saved run's start, as its file or description says (invalid when neither does).
    void restore_start(const QDateTime& start);
    // Takes over `other`'s reader, start and channels (a run read on a worker): each channel
    // is added here as if made here, and `other` is left empty.
    void adopt(Run& other);

    SourceKind source_kind() const { return source_kind_; }
    void set_source_kind(SourceKind kind) { source_kind_ = kind; }
    // Nothing may act on the reader (a watched or a saved run).
    bool read_only() const { return source_kind_ != SourceKind::Reader; }

    // ---- Its reader ----
    ReaderState& reader() { return reader_; }
    const ReaderState& reader() const { return reader_; }
    int well_count() const;                // the wells the reader has
    bool infrared() const;                 // infrared wells (no calibrations)
    ReaderGrid grid() const;               // the reader's plate: columns and rows
    QString grid_name(int well_id) const;  // "A1"… on the reader's grid

    // ---- Its channels ----
    ChannelTable& channels() { return *channels_; }
    const ChannelTable& channels() const { return *channels_; }
    ChannelController* channel(int channel_id) const { return channels_->controller(channel_id); }
    // A new channel with its name, its log heard by the run's listeners; `channel_added`
    // follows the table's `added`.
    ChannelController& add_channel(int channel_id, const QColor& colour, const QString& name,
                                   std::optional<ChannelKind> kind = std::nullopt);
    // What the channels made from now on keep of their rows (a run nobody reads back, as the
    // recorder's, keeps only each channel's newest: the journal, its listener, has them all).
    void set_keeping(ChannelController::Keeping keeping) { keeping_ = keeping; }
    // The channel a sample of `channel_id` goes to: made when the run makes it itself (a block
    // reference, a board temperature); none when the reader has no such channel.
    ChannelController* channel_of_reader(int channel_id);
    // Every channel log's listeners (the journal, publishing); it outlives the channels.
    LogFanout& log_listeners() { return log_fanout_; }
    // Its derived traces: channels of kind Derived, computed from the others.
    DerivedTraces& derived() { return *derived_; }
    // The colour a channel the run makes itself (a block reference, a board temperature) gets.
    void set_default_colours(std::function<QColor(int channel_id)> colour_of) { default_colour_ = std::move(colour_of); }

    ChannelStatus status(int channel_id) const;
    void set_status(int channel_id, ChannelStatus status);
    int led_level(int channel_id) const;
    void set_led_level(int channel_id, int level);

    // ---- Samples ----
    // The one way a sample is stored, whatever its source: a reader's row is converted, a
    // watched reader's or a saved run's kept as it came. Block references and board
    // temperatures get their channel on their first sample; a sample of a well the reader lacks
    // is dropped.
    // A batch costs one look-up per channel run, and the rows of a saved run one call of the
    // sample listeners per channel.
    void ingest(const RunSample* samples, std::size_t count);
    void ingest(const RunSample& sample) { ingest(&sample, 1); }
    // Told of every sample taken, on the ingest's thread, in the order they were added (a
    // plain call: this is the hot path; a Qt signal per sample costs a tenth of it). `stored`:
    // a temperature went into the channel's series. They must outlive the run.
    using SampleListener = std::function<void(int channel_id, bool stored)>;
    void listen_to_samples(SampleListener listener) { sample_listeners_.push_back(std::move(listener)); }
    // Told of a well's reading as the reader sent it (what its sidebar entry shows).
    using ReadingListener = std::function<void(int channel_id, const UpdateResult& reading)>;
    void listen_to_readings(ReadingListener listener) { reading_listeners_.push_back(std::move(listener)); }
    void set_paused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }
    // Board temperatures of infrared wells are kept as channels of their own only when shown.
    void keep_board_temperatures(bool keep) { keep_board_temperatures_ = keep; }
    bool keeps_board_temperatures() const { return keep_board_temperatures_; }

signals:
    void started_run();  // the start is set (the first sample, or a watched reader's start)
    void status_changed(int channel_id, ChannelStatus status);
    void led_level_changed(int channel_id, int level);
    void calibration_wanted(int channel_id, const QString& tag_id);

private:
    ChannelController* channel_for(const RunSample& sample);
    ChannelController* make_channel_for(int channel_id);
    void take_reading(ChannelController& channel, const RunSample& sample, bool well);
    void take(ChannelController& channel, const RunSample& sample);
    void say_taken(int channel_id, bool stored)
    {
        for (const SampleListener& listener : sample_listeners_) listener(channel_id, stored);
    }
    void say_reading(int channel_id, const UpdateResult& reading)
    {
        for (const ReadingListener& listener : reading_listeners_) listener(channel_id, reading);
    }

    const Clock& clock_;
    LogFanout log_fanout_;  // before the channels: their logs tell it until they go
    std::unique_ptr<ChannelTable> channels_;
    std::unique_ptr<DerivedTraces> derived_;  // after the channels: it goes first
    ReaderState reader_;
    double start_time_ = -1.0;
    QDateTime start_datetime_;
    SourceKind source_kind_ = SourceKind::Reader;
    bool paused_ = false;
    bool keep_board_temperatures_ = false;
    ChannelController::Keeping keeping_ = ChannelController::Keeping::Rows;
    std::map<int, ChannelStatus> status_;
    std::map<int, int> led_levels_;
    std::function<QColor(int)> default_colour_;
    std::vector<SampleListener> sample_listeners_;
    std::vector<ReadingListener> reading_listeners_;
};

}  // namespace vorin
