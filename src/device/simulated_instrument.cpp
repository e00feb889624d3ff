/*
 * Plays a reader in memory: it models block and well temperatures and answers the reader's text
 * commands. Commands enter through handle_command(), time through advance(), which moves the model
 * from frame to frame and runs the scripted events. Both write their lines through reply() into
 * one buffer, which the caller empties with take_output(). Random values come from a single
 * generator seeded by the model, so the order of calls affects the readings. There is no locking
 * here, so calls must not overlap.
 */
#include "simulated_instrument.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/constants.h"

namespace vorin {
namespace {

// Shortest text that reads back to the same double, so conversions back are exact.
QString exact(double value)
{
    char buffer[64];
    // to_chars writes no terminating zero, so the length is taken from `result.ptr`. The shortest
    // form of a double needs at most 24 characters, so the buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

// Holds for wells 5, 11, 17 and 23; a 4-well reader has none.
bool is_high_range_well(int well) { return well % 6 == 5; }

}  // namespace

SimulatedModel SimulatedModel::vorin24_photodiode() { return {}; }

SimulatedModel SimulatedModel::vorin4_photodiode()
{
    SimulatedModel m;
    m.device_id = QStringLiteral("VORIN-SIM4");
    m.wells = 4;
    m.block_sensors = 1;
    return m;
}

SimulatedModel SimulatedModel::vorin4_infrared(bool smd)
{
    SimulatedModel m;
    m.device_id = QStringLiteral("VORIN-SIM-IR");
    // Both names begin with "mlx_ir", which is what is_infrared() tests; the exact name selects
    // the tags in emit_frame().
    m.reader_type = smd ? QStringLiteral("mlx_ir_smd") : QStringLiteral("mlx_ir");
    m.wells = 4;
    m.block_sensors = 1;
    return m;
}

std::vector<std::pair<QString, QString>> SimulatedModel::scenario_names()
{
    // Each name needs its branch in named_scenario(), which returns nullopt for a name it does not
    // know.
    return {{QStringLiteral("reactions"), QStringLiteral("24 wells: exothermic pulses of different sizes and times, one slow "
                                                         "endothermic well, an empty reference well, one block step (default)")},
            {QStringLiteral("four-wells"), QStringLiteral("a 4-well reader with one heat pulse")},
            {QStringLiteral("infrared"), QStringLiteral("a 4-well infrared reader (board temperatures from the Tools menu)")},
            {QStringLiteral("dropping-link"), QStringLiteral("24 wells; the link drops every minute, to show reconnecting")},
            {QStringLiteral("noisy"), QStringLiteral("24 wells with noisy readings and occasional spikes")}};
}

namespace {

// A well as the program names it (its grid place), for the events the reader says.
QString well_name(int well, int wells)
{
    // The name depends on the grid's column count, so the same index can have another name on a
    // smaller reader.
    const ReaderGrid grid = wells <= VORIN_4_CHANNEL_COUNT ? READER_MAP_VORIN_4 : READER_MAP_VORIN_24;
    return QString::fromStdString(well_grid_name(well, grid.cols));
}

// Pulses at different times and strengths, one slow endothermic well; A1 is left empty as
// the reference, and the block steps its target once.
Scenario reactions(int wells)
{
    Scenario s;
    // Rates are degrees per second: well 1 gains 20 * 0.06 = 1.2 °C in all, less what it loses to
    // the block meanwhile. Well 8 has two pulses.
    const struct {
        int well;
        double start, duration, rate;
    } pulses[] = {{1, 30, 20, 0.06}, {8, 60, 15, 0.12}, {13, 90, 30, 0.04}, {19, 120, 10, 0.2}, {8, 200, 15, 0.08}};
    for (const auto& p : pulses)
        if (p.well < wells)
            s.events.push_back({p.well, p.start, p.duration, p.rate, QStringLiteral("# Heat pulse in well %1").arg(well_name(p.well, wells))});
    // Loses 300 * 0.004 = 1.2 °C over five minutes, before exchange with the block.
    if (wells > 22) s.events.push_back({22, 40, 300, -0.004, QStringLiteral("# Slow cooling reaction in well %1").arg(well_name(22, wells))});
    s.target_step = std::make_pair(150.0, 25.0);
    return s;
}

}  // namespace

std::optional<SimulatedModel> SimulatedModel::named_scenario(const QString& name)
{
    SimulatedModel m = vorin24_photodiode();
    // Wells whose exchange with the block matches the energy analysis' defaults (C / K =
    // 10 J/K / 0.04 W/K = 250 s): a well without a reaction then comes out near 0 J.
    const auto settled = [](SimulatedModel model) {
        model.well_time_constant = 250.0;
        model.initial_spread = 0.02;
        return model;
    };
    if (name == u"reactions") {
        m.scenario = reactions(m.wells);
    } else if (name == u"four-wells") {
        // The model is replaced before its event is added, because the assignment discards the old
        // scenario and the well's name depends on the new well count.
        m = vorin4_photodiode();
        m.scenario.events.push_back({2, 30, 20, 0.08, QStringLiteral("# Heat pulse in well %1").arg(well_name(2, m.wells))});
    } else if (name == u"infrared") {
        m = vorin4_infrared();
        m.scenario.events.push_back({1, 30, 20, 0.08, QStringLiteral("# Heat pulse in well %1").arg(well_name(1, m.wells))});
    } else if (name == u"dropping-link") {
        m.scenario = reactions(m.wells);
        m.scenario.link_drop_every = 60;
    } else if (name == u"noisy") {
        m.scenario = reactions(m.wells);
        m.scenario.noise_sd = 0.05;
        // The chance applies to each well in each frame: 24 wells give 0.048 a frame, or about one
        // spike in 21 frames.
        m.scenario.spike_chance = 0.002;
    } else {
        return std::nullopt;
    }
    // Applied last, so that the branches which replaced the whole model get these values too.
    return settled(m);
}

// The initializers read `model_` because the parameter has been moved from, so `model_` must be
// declared before the members that use it. A negative well count gives no wells instead of a huge
// size.
SimulatedInstrument::SimulatedInstrument(SimulatedModel model)
    : model_(std::move(model)),
      rng_(model_.seed),
      wells_(static_cast<std::size_t>(std::max(0, model_.wells)), 22.0),
      leds_(static_cast<std::size_t>(std::max(0, model_.wells)), 20),
      peltier_limits_{{"temp_min", 15}, {"temp_max", 45}, {"pwm_min", -255}, {"pwm_max", 255}}
{
    // The spread must not be negative, as the range needs its lower end first; 0.02 starts the
    // wells between 21.98 and 22.02 °C.
    std::uniform_real_distribution<double> spread(-model_.initial_spread, model_.initial_spread);
    for (double& t : wells_) t += spread(rng_);
}

bool SimulatedInstrument::is_infrared() const { return model_.reader_type.startsWith(QLatin1String("mlx_ir")); }

QString SimulatedInstrument::tag_of_well(int well) const
{
    // Six hexadecimal digits with the well in the lowest byte: seed 1 and well 5 give "3F2B05".
    return QStringLiteral("%1").arg(0x3F2A00u + model_.seed * 0x100u + static_cast<unsigned>(well), 6, 16, QLatin1Char('0')).toUpper();
}

// Finds the well by comparing its tag with that of each well, then derives the coefficients from
// the index. An unknown tag gives a null value.
Json SimulatedInstrument::calibration_of_tag(const QString& tag) const
{
    for (int w = 0; w < model_.wells; ++w) {
        if (tag_of_well(w) != tag) continue;
        if (is_high_range_well(w)) return Json{{"tagType", "highRange"}, {"slope", 0.0125}, {"intercept", -100.0 + w * 0.25}};
        return Json{{"tagType", "standard"}, {"k0", 9000.0 + 37.0 * w}, {"k1", 30.0 + 0.5 * w}, {"k2", 0.04 + 0.001 * (w % 5)}};
    }
    return Json();
}

// Inverts the calibration, so that a receiver using the same coefficients gets `celsius` back.
// Well 0 at 25 °C: 0.04 * 625 + 30 * 25 + 9000 = 9775 Hz, about 102.3 µs. Well 5: (25 + 98.75) /
// 0.0125 = 9900 Hz, about 101.0 µs. The well must exist, since a null calibration has no fields to
// read.
double SimulatedInstrument::period_for(int well, double celsius) const
{
    const Json c = calibration_of_tag(tag_of_well(well));
    double frequency = 0;
    if (c["tagType"] == "highRange")
        frequency = (celsius - c["intercept"].get<double>()) / c["slope"].get<double>();
    else
        frequency = c["k2"].get<double>() * celsius * celsius + c["k1"].get<double>() * celsius + c["k0"].get<double>();
    return 1000000.0 / frequency;
}

Json SimulatedInstrument::configuration() const
{
    Json channels = Json::array();
    for (int w = 0; w < model_.wells; ++w) channels.push_back({{"index", w}, {"block_sensor", false}});
    // Block sensors are numbered after the wells, so the first one on a 4-well reader is 4;
    // emit_frame() uses the same numbers.
    for (int b = 0; b < model_.block_sensors; ++b) channels.push_back({{"index", model_.wells + b}, {"block_sensor", true}});
    return Json{{"device_id", model_.device_id.toStdString()},
                {"sensor_name", model_.sensor_name.toStdString()},
                {"has_peltier", model_.has_peltier},
                {"peltier", peltier_limits_},
                {"reader_type", model_.reader_type.toStdString()},
                {"firmware", "sim-1.0"},
                {"channels", channels}};
}

void SimulatedInstrument::reply(const QString& line)
{
    if (!silent_) output_.append((line + u'\n').toUtf8());
}

QByteArray SimulatedInstrument::take_output()
{
    QByteArray out;
    out.swap(output_);
    return out;
}

void SimulatedInstrument::step_model(double dt)
{
    // Without control the block drifts towards the ambient temperature. A manual duty takes
    // precedence over a target, and 255 adds 0.5 °C/s to that drift. A target is approached at a
    // twentieth of the distance per second, limited to 0.5: 3 °C away gives 0.15 °C/s, 10 °C or
    // more the limit.
    double drive = (ambient_ - block_) / 300.0;
    if (manual_duty_)
        drive = *manual_duty_ / 255.0 * 0.5 + (ambient_ - block_) / 300.0;
    else if (target_ && model_.has_peltier)
        drive = std::clamp((*target_ - block_) / 20.0, -0.5, 0.5);
    block_ += drive * dt;
    // The factor is capped at 1, so a step longer than the time constant brings a well to the
    // block's temperature and not past it.
    for (double& t : wells_) t += (block_ - t) * std::min(1.0, dt / model_.well_time_constant);
    for (const HeatEvent& e : model_.scenario.events) {
        if (e.well < 0 || e.well >= model_.wells) continue;
        // The part of [clock_, clock_ + dt) that the event covers.
        const double covered = std::min(clock_ + dt, e.start + e.duration) - std::max(clock_, e.start);
        // A pulse starting at 30 s covers 0.5 s of a step from 29.5 to 30.5; at 0.06 °C/s that
        // adds 0.03 °C. The sum is therefore independent of where steps fall.
        if (covered > 0) wells_[static_cast<std::size_t>(e.well)] += e.rate * covered;
    }
}

// Console lines and scripted changes that fall in (from, to].
void SimulatedInstrument::run_scenario(double from, double to)
{
    // Each step begins where the last one ended, so with the start excluded and the end included
    // no event is announced twice.
    const Scenario& s = model_.scenario;
    for (const HeatEvent& e : s.events)
        if (!e.note.isEmpty() && e.start > from && e.start <= to) reply(e.note);
    if (s.target_step && s.target_step->first > from && s.target_step->first <= to) {
        target_ = s.target_step->second;
        // A manual duty left in place would keep the new target from having any effect.
        manual_duty_.reset();
        reply(QStringLiteral("# Block target stepped to %1 C").arg(s.target_step->second, 0, 'f', 1));
    }
    // Compares whole periods: with 60, a step from 59.5 to 60 goes from 0 to 1 and drops the link.
    // Crossing several periods in one step sets the flag just once.
    if (s.link_drop_every > 0 && std::floor(to / s.link_drop_every) > std::floor(from / s.link_drop_every)) drop_link_ = true;
}

void SimulatedInstrument::advance(double seconds)
{
    // `speed` stretches the caller's seconds into model time. With 2 frames per second at speed
    // 10, advance(1) covers 10 s and frames lie 5 s apart, so the caller still gets two.
    const double end = clock_ + std::max(0.0, seconds) * std::max(0.0, model_.speed);
    // Frames keep their rate on the caller's clock: at speed N each covers N times as long.
    const double rate = std::max(0.001, model_.frames_per_second) / std::max(1e-9, model_.speed);
    // Frame times from a counter, so they do not drift with added-up steps.
    while (static_cast<double>(frames_) / rate <= end) {
        const double at = static_cast<double>(frames_) / rate;
        step_to(at);
        ++frames_;
        emit_frame();
    }
    // Covers the time after the last frame, so scripted events there are not delayed until the
    // next one.
    step_to(end);
}

void SimulatedInstrument::step_to(double at)
{
    const double from = clock_;
    // The model moves while `clock_` still holds the start of the step, which the event overlap is
    // measured from. The scenario runs last, so a new target acts from the next step on.
    step_model(at - clock_);
    clock_ = at;
    run_scenario(from, at);
}

void SimulatedInstrument::emit_frame()
{
    std::uniform_int_distribution<int> age(0, 20);
    std::normal_distribution<double> noise(0.0, model_.scenario.noise_sd);
    std::bernoulli_distribution spike(model_.scenario.spike_chance);
    const QString ir_tag = model_.reader_type == u"mlx_ir_smd" ? QStringLiteral("IR_SMD_AVG") : QStringLiteral("IR_AVG");
    const QString board_tag = model_.reader_type == u"mlx_ir_smd" ? QStringLiteral("IR_SMD_BDTMP") : QStringLiteral("IR_BDTMP");
    for (int w = 0; w < model_.wells; ++w) {
        // Noise and the 3 °C spike change only the reported value; the well's own temperature
        // stays as modelled.
        const double t = wells_[static_cast<std::size_t>(w)] + noise(rng_) + (model_.scenario.spike_chance > 0 && spike(rng_) ? 3.0 : 0.0);
        if (is_infrared())
            reply(QStringLiteral("%1,%2,%3,%4").arg(age(rng_)).arg(w).arg(exact(t), ir_tag));
        else
            reply(QStringLiteral("%1,%2,%3,%4").arg(age(rng_)).arg(w).arg(exact(period_for(w, t)), tag_of_well(w)));
        if (is_infrared() && board_temps_)
            reply(QStringLiteral("%1,%2,%3,%4").arg(age(rng_)).arg(w).arg(exact(ambient_ + 3.0 + noise(rng_)), board_tag));
    }
    for (int b = 0; b < model_.block_sensors; ++b)
        reply(QStringLiteral("%1,%2,%3,BLOCKREF%4").arg(age(rng_)).arg(model_.wells + b).arg(exact(block_ + 0.05 * b + noise(rng_))).arg(b));
    // Two malformed rows: one with a word where the age belongs, one with two fields instead of
    // four.
    if (garbage_) {
        reply(QStringLiteral("oops,%1,1.0,GARBAGE").arg(age(rng_)));
        reply(QStringLiteral("1,2"));
    }
}

// Written as raw bytes because 0xFF and 0xFE cannot occur in UTF-8 and reply() would encode its
// text. The space after \xfe ends the escape, which would otherwise take in the following "bad" as
// hex digits.
void SimulatedInstrument::emit_invalid_utf8_line() { output_.append("12,0,\xff\xfe bad bytes,TAG\n"); }

void SimulatedInstrument::emit_error_line(const QString& text) { reply(u'!' + text); }

void SimulatedInstrument::handle_led(const QStringList& words)
{
    const bool all = words[0] == u"allled";
    bool ok_value = false, ok_channel = all;
    // "allled" has its value in word 1, "led" a channel there and the value in word 2. A missing
    // word reads as empty text, fails the conversion and is refused below before any LED changes.
    const int value = words.value(all ? 1 : 2).toInt(&ok_value);
    const int channel = all ? 0 : words.value(1).toInt(&ok_channel);
    if (!ok_value || !ok_channel || value < 0 || value > 100 || (!all && (channel < 0 || channel >= model_.wells))) {
        reply(QStringLiteral("!Bad LED command: ") + words.join(u' '));
        return;
    }
    if (all)
        std::fill(leds_.begin(), leds_.end(), value);
    else
        leds_[static_cast<std::size_t>(channel)] = value;
    reply(all ? QStringLiteral("# LED all %1%").arg(value) : QStringLiteral("# LED %1 %2%").arg(channel).arg(value));
}

void SimulatedInstrument::handle_command(const QString& raw)
{
    const QString line = raw.trimmed();
    // Recorded before any check, so empty and unknown commands are in the list too.
    commands_ << line;
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    const QString& command = words[0];
    if (command == u"configjson") {
        const QString text = QString::fromStdString(configuration().dump());
        // Sends "{" and the remainder as separate lines, each with its own ">", so a receiver has
        // to join them.
        if (model_.config_over_two_lines)
            reply(QStringLiteral(">{")), reply(u'>' + text.mid(1));
        else
            reply(u'>' + text);
    } else if (command == u"allled" || command == u"led") {
        handle_led(words);
    } else if (command == u"settemp") {
        const double t = words.value(1).toDouble();
        if (t == -1.0) {
            target_.reset();
            reply(QStringLiteral("# Temperature control off"));
        } else {
            target_ = t;
            manual_duty_.reset();
            reply(QStringLiteral("# Heating block to %1 C").arg(t, 0, 'f', 1));
        }
    } else if (command == u"settempctrl") {
        // The target stays stored but has no effect while a manual duty is set.
        manual_duty_ = std::clamp(words.value(1).toInt(), -255, 255);
        reply(QStringLiteral("# Manual duty %1").arg(*manual_duty_));
    } else if (command == u"setconfig" && words.size() == 3) {
        // A decimal point decides the type: "45" is stored as an integer, "45.5" as a double. The
        // next "configjson" reports the new value.
        peltier_limits_[words[1].toStdString()] = words[2].contains(u'.') ? Json(words[2].toDouble()) : Json(words[2].toInt());
        reply(QStringLiteral("# Config %1 = %2").arg(words[1], words[2]));
    } else if (command == u"autotune") {
        reply(QStringLiteral("# Autotune started"));
    } else if (command == u"irsensortmp") {
        board_temps_ = words.value(1) == u"1";
        reply(QStringLiteral("# IR sensor temps %1").arg(board_temps_ ? "on" : "off"));
    } else if (command.startsWith(QLatin1String("ota"))) {
        handle_ota(words);
    } else {
        reply(QStringLiteral("!Unknown command: ") + line);
    }
}

// A negative `ota_total_` means that no update is running. "otabegin" and "otaabort" are handled
// before that test, so they work at any time, and a second "otabegin" starts over with an empty
// image.
void SimulatedInstrument::handle_ota(const QStringList& words)
{
    const QString& command = words[0];
    if (command == u"otabegin" && words.size() == 3) {
        ota_total_ = words[1].toLongLong();
        // Lower case, to match the digits that toHex() produces for the comparison in "otaend".
        ota_md5_ = words[2].toLower();
        ota_image_.clear();
        reply(QStringLiteral("# OTA: ready %1").arg(ota_total_));
    } else if (command == u"otaabort") {
        ota_total_ = -1;
        reply(QStringLiteral("# OTA: aborted"));
    } else if (ota_total_ < 0) {
        reply(QStringLiteral("!OTA: no update in progress"));
    } else if (command == u"otadata" && words.size() == 2) {
        const auto decoded = QByteArray::fromBase64Encoding(words[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // With 4096 of 5000 bytes received, a chunk of up to 904 still fits. A chunk that is too
        // long or not valid base64 ends the update, and only a new "otabegin" can resume sending.
        if (!decoded || ota_image_.size() + decoded.decoded.size() > ota_total_) {
            ota_total_ = -1;
            reply(QStringLiteral("!OTA: bad chunk"));
            return;
        }
        ota_image_.append(decoded.decoded);
        reply(QStringLiteral("# OTA: ack %1/%2").arg(ota_image_.size()).arg(ota_total_));
    } else if (command == u"otaend") {
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(ota_image_, QCryptographicHash::Md5).toHex());
        const bool good = ota_image_.size() == ota_total_ && md5 == ota_md5_;
        // Cleared before the result is looked at, so the update is over whether the check passes
        // or fails.
        ota_total_ = -1;
        if (!good) {
            reply(QStringLiteral("!OTA: image check failed (MD5 mismatch)"));
            return;
        }
        // Reached only when both size and MD5 match, so a failed update leaves the previously
        // installed image in place.
        installed_image_ = ota_image_;
        reply(QStringLiteral("# OTA: success, rebooting"));
        drop_link_ = true;  // the reader reboots into the new image
    } else {
        reply(QStringLiteral("!OTA: bad command"));
    }
}

}  // namespace vorin
