// A deterministic stand-in for a VORIN reader: it answers every command of the line protocol
// and produces telemetry from a small thermal model (a Peltier-driven block, wells relaxing
// toward it). Photodiode wells report periods computed from each tag's calibration, so the
// program converts them back to the model's temperatures. Faults can be switched on to test
// how the program copes. Output is the byte stream a reader would send.
#pragma once

#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "common/json.h"

namespace vorin {

// Heat released (rate > 0) or absorbed (rate < 0) by the sample in one well for a while.
struct HeatEvent {
    int well = 0;
    double start = 0;     // simulated seconds
    double duration = 0;  // s
    double rate = 0;      // °C/s added to the well while it lasts
    QString note;         // "#" console line the reader prints when it begins (may be empty)
};

// What happens during a simulated experiment besides the block's own dynamics.
struct Scenario {
    std::vector<HeatEvent> events;
    std::optional<std::pair<double, double>> target_step;  // (time, new block target °C)
    double link_drop_every = 0;                             // s; 0: the link stays up
    double noise_sd = 0.004;                                // °C
    double spike_chance = 0;                                // per row: a +3 °C outlier
};

struct SimulatedModel {
    QString device_id = QStringLiteral("VORIN-SIM");
    QString sensor_name;
    QString reader_type = QStringLiteral("photodiode");  // or "mlx_ir", "mlx_ir_smd"
    int wells = 24;
    int block_sensors = 2;
    bool has_peltier = true;
    double frames_per_second = 10.0;  // one row per well and block sensor in each frame
    unsigned seed = 1;
    bool config_over_two_lines = false;  // answer "configjson" as ">{" and "> …}"
    double speed = 1.0;  // simulated seconds per second of the caller's clock; frames stay at their rate
    double well_time_constant = 40.0;  // s for a well to follow the block
    double initial_spread = 0.3;       // °C, wells start this far around the block at most
    Scenario scenario;

    static SimulatedModel vorin24_photodiode();
    static SimulatedModel vorin4_photodiode();
    static SimulatedModel vorin4_infrared(bool smd = false);

    // The demo's experiments, by name; nullopt for an unknown name.
    static std::optional<SimulatedModel> named_scenario(const QString& name);
    // (name, one-line description) of every scenario, the default one first.
    static std::vector<std::pair<QString, QString>> scenario_names();
};

class SimulatedInstrument {
public:
    explicit SimulatedInstrument(SimulatedModel model = SimulatedModel::vorin24_photodiode());

    const SimulatedModel& model() const { return model_; }

    // Moves the model on by `seconds` and queues the telemetry rows that fall due.
    void advance(double seconds);
    // Handles one command line (without "\n") and queues the reply.
    void handle_command(const QString& line);
    // Everything queued since the last call.
    QByteArray take_output();

    // The configuration JSON the reader sends for "configjson".
    Json configuration() const;
    // Tag of each photodiode well and its calibration record, as the calibration service holds it.
    QString tag_of_well(int well) const;
    Json calibration_of_tag(const QString& tag) const;
    // The period (µs) the reader reports for a well at a temperature.
    double period_for(int well, double celsius) const;

    double block_temperature() const { return block_; }
    double well_temperature(int well) const { return wells_.at(static_cast<std::size_t>(well)); }
    std::optional<double> target() const { return target_; }
    int led(int well) const { return leds_.at(static_cast<std::size_t>(well)); }
    const QStringList& commands_received() const { return commands_; }
    bool board_temperatures_on() const { return board_temps_; }

    // Faults
    // A silent reader sends nothing at all: no telemetry, no replies (commands are still taken).
    void set_silent(bool silent) { silent_ = silent; }
    void set_garbage_rows(bool on) { garbage_ = on; }
    void emit_invalid_utf8_line();
    void emit_error_line(const QString& text);  // "!{text}"
    // Set when the link should drop (asked for, or the reboot after a firmware update).
    bool link_drop_requested() const { return drop_link_; }
    void request_link_drop() { drop_link_ = true; }
    void clear_link_drop() { drop_link_ = false; }
    // The last firmware image accepted (after a matching MD5).
    const QByteArray& installed_image() const { return installed_image_; }

private:
    bool is_infrared() const;
    void emit_frame();
    void step_model(double dt);
    void run_scenario(double from, double to);
    void step_to(double at);
    void reply(const QString& line);
    void handle_led(const QStringList& words);
    void handle_ota(const QStringList& words);

    SimulatedModel model_;
    std::mt19937 rng_;
    std::vector<double> wells_;
    std::vector<int> leds_;
    double block_ = 22.0;
    double ambient_ = 22.0;
    std::optional<double> target_;
    std::optional<int> manual_duty_;
    Json peltier_limits_;
    bool board_temps_ = false;
    bool silent_ = false;
    bool garbage_ = false;
    bool drop_link_ = false;
    double clock_ = 0.0;
    long long frames_ = 0;
    QByteArray output_;
    QStringList commands_;
    // firmware update
    qint64 ota_total_ = -1;
    QString ota_md5_;
    QByteArray ota_image_;
    QByteArray installed_image_;
};

}  // namespace vorin
