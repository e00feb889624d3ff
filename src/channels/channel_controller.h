// Everything known about one channel, without any widget: its samples as two bounded display
// series and an unbounded log, the tag last seen, the zero offset, its name and annotations.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QString>

#include "channels/calibration.h"
#include "channels/channel_log.h"
#include "channels/ring_buffer.h"
#include "channels/run_overview.h"
#include "common/constants.h"
#include "common/outcome.h"

namespace vorin {

// What a controller needs from the program around it.
class ChannelHost {
public:
    virtual ~ChannelHost() = default;
    // Wall-clock seconds of the run's first sample; negative while no run has started.
    virtual double global_start_time() const = 0;
    // Local date-time of the run's first sample; invalid while no run has started.
    virtual QDateTime global_start_datetime() const = 0;
    // Wall-clock seconds now.
    virtual double now() const = 0;
    // A well saw a new tag that needs its calibration.
    virtual void fetch_calibration(int channel_id, const QString& tag_id) = 0;
};

// What update_data hands back for display: all empty when nothing is to be shown.
struct UpdateResult {
    std::optional<QString> tag;
    std::optional<double> frequency;
    std::optional<double> temperature;
};

class ChannelController {
public:
    // What the channel keeps of its rows: all of them (its log, display series and overview),
    // or only its newest, every row passed on to its log's listeners (a run nobody reads back,
    // as the recorder's: the journal keeps the rows).
    enum class Keeping { Rows, Newest };
    ChannelController(int channel_id, ChannelHost& host, Keeping keeping = Keeping::Rows);

    // `received_at`: wall-clock seconds when the row arrived (the host's now when not given).
    UpdateResult update_data(int ms_offset, double period, const QString& tag_id, const Calibration* record,
                             std::optional<double> received_at = std::nullopt);
    // Offset that brings this channel's recent mean onto the target's; stored and returned.
    double calculate_zero_offset(const ChannelController& target);
    QString get_display_name() const;
    void set_channel_name(const std::optional<QString>& name);
    // Notes the newest row; its (time, temperature), or nothing when the log is empty.
    std::optional<std::pair<double, double>> add_annotation(const QString& note);
    std::vector<std::pair<double, QString>> get_annotations() const { return annotations_; }
    void clear_data(const std::optional<QString>& tag_id = std::nullopt);
    QString _generate_default_filename() const;
    // (success, message for the status bar)
    Outcome _write_data_to_csv(const QString& file_path) const;

    static bool _is_ir_direct(const QString& tag_id);
    // The calibration record of the well's tag, once known (photodiode wells).
    void set_calibration(const Calibration& record) { calibration_ = record; }
    const Calibration* calibration() const { return calibration_ ? &*calibration_ : nullptr; }

    int channel_id() const { return channel_id_; }
    // The channel goes to another run (a saved run read on a worker, taken over by a window's).
    void rehost(ChannelHost& host) { host_ = &host; }
    const std::optional<QString>& current_tag_id() const { return current_tag_id_; }
    // The tag and offset as a recovered journal (or a test) restores them; no calibration is asked for.
    void restore_current_tag(const std::optional<QString>& tag) { current_tag_id_ = tag; }
    void restore_zero_offset(double offset) { zero_offset_ = offset; }
    // A recorded row as a saved run holds it, straight into the log, the display series and
    // the overview (an opened file: nothing is converted, nothing is fetched).
    void restore_row(double time, double period, double temperature, const QString& tag) { store(time, period, temperature, tag); }
    // A row another program converted (a reader watched over a broker): kept as it came,
    // `received_at` (wall-clock seconds) noted as when the channel last had data.
    void take_converted_row(double time, double temperature, double received_at, const QString& tag)
    {
        store(time, 0.0, temperature, tag);
        if (!tag.isEmpty() && is_well(channel_id_)) current_tag_id_ = tag;  // as the reader's wells keep it
        note_received(received_at);
    }
    // The display series (bounded; the oldest go first).
    const RingBuffer<double>& time_data() const { return time_data_; }
    const RingBuffer<double>& temp_data() const { return temp_data_; }
    // Every recorded row of the run.
    const ChannelLog& logged_data() const { return logged_data_; }
    // The whole log's shape (lowest and highest values over equal runs of rows), for drawing hours.
    const RunOverview& overview() const { return overview_; }
    ChannelLog& logged_data() { return logged_data_; }
    const std::optional<double>& last_update_time() const { return last_update_time_; }
    bool has_received_data() const { return has_received_data_; }
    double zero_offset() const { return zero_offset_; }
    const std::optional<QString>& channel_name() const { return channel_name_; }

private:
    double recorded_time(double now, int ms_offset) const;
    void store(double time, double period, double temperature, const QString& tag);
    UpdateResult reference_path(double now, int ms_offset, double value, const QString& tag);
    UpdateResult ir_direct_path(double now, int ms_offset, double value, const QString& tag);
    UpdateResult photodiode_path(double now, int ms_offset, double period, const QString& tag,
                                 const Calibration* record);
    void note_received(double now);

    const int channel_id_;
    std::optional<QString> current_tag_id_;
    RingBuffer<double> time_data_;
    RingBuffer<double> temp_data_;
    ChannelLog logged_data_;
    RunOverview overview_;
    std::optional<double> last_update_time_;
    bool has_received_data_ = false;
    double zero_offset_ = 0.0;
    std::optional<QString> channel_name_;
    std::vector<std::pair<double, QString>> annotations_;
    ChannelHost* host_;
    std::optional<Calibration> calibration_;
    const Keeping keeping_;
    std::optional<std::pair<double, double>> newest_passed_;  // time and temperature, when only the newest is kept
};

// True for temperatures the program keeps: −100 °C < t < 200 °C.
inline bool in_accepted_range(double celsius) { return !(celsius >= 200.0 || celsius <= -100.0); }

}  // namespace vorin
