/*
 * Carries out what the user asks of one channel or of the whole run, and reports the outcome
 * through `said`. Requests come from the sidebar items wired up in hear() or by direct call, and
 * the LED, blink and thermostat ones do nothing unless the reader is running. Clearing has two
 * halves: clear_channel_data() and clear_all_data() decide whether to ask, and the _now() methods
 * do the work, perhaps much later, once the question is answered. Across a question or a blink a
 * channel is kept by its id, not by pointer, because it may go in the meantime.
 */
#include "app/channel_actions.h"

#include <qcustomplot.h>
#include <QPushButton>

#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "common/csv.h"
#include "common/memory.h"
#include "device/commands.h"
#include "run/channel_table.h"
#include "run/run.h"
#include "widgets/channel_list_item.h"
#include "widgets/prompter.h"
#include "widgets/reader_map_widget.h"

namespace vorin {
namespace {

constexpr double CLEAR_QUESTION_SPAN = 60.0;  // s of stored data above which clearing asks first

// Newest time less oldest, in seconds. Without samples it is 0, as it is with a single one, so
// such a channel is cleared without a question.
double stored_span(const ChannelController& c) { return c.time_data().empty() ? 0.0 : c.time_data().back() - c.time_data().front(); }

// A name that is unset or empty falls back to the channel's number within the block references,
// padded to two digits: BLOCK_REF_CHANNEL_BASE + 3 gives "BlockRef03".
QString block_ref_name(const ChannelController& c)
{
    if (c.channel_name() && !c.channel_name()->isEmpty()) return *c.channel_name();
    return QStringLiteral("BlockRef%1").arg(c.channel_id() - BLOCK_REF_CHANNEL_BASE, 2, 10, QLatin1Char('0'));
}

}  // namespace

// The base is initialised before context_, so the window is read before context is moved from. The
// window becomes the Qt parent and deletes this object; the run, sidebar and plot are held by
// reference and must outlive it.
ChannelActions::ChannelActions(Context context) : QObject(context.window), context_(std::move(context)) {}

void ChannelActions::hear(ChannelListItem* item, bool well)
{
    // A lambda, because a pointer to clear_channel_data() would not carry the default quiet =
    // false. A clear requested from an item may therefore ask first.
    connect(item, &ChannelListItem::clear_requested, this, [this](int channel_id) { clear_channel_data(channel_id); });
    connect(item, &ChannelListItem::annotate_requested, this, &ChannelActions::add_channel_annotation);
    // This is a plain callback, not a connection, so Qt does not cut it when this object is
    // destroyed: the item must not call it after that.
    item->set_zero_targets_callback([this] { return _get_zero_targets(); });
    if (!well) return;  // what only a well's LED and data can do
    connect(item, &ChannelListItem::led_changed, this, &ChannelActions::on_channel_led_changed);
    connect(item, &ChannelListItem::blink_requested, this, &ChannelActions::on_channel_blink);
    connect(item, &ChannelListItem::zero_to_requested, this, &ChannelActions::on_channel_zero_to);
}

void ChannelActions::on_global_led_changed(int value)
{
    if (!context_.reader.running()) return;
    context_.reader.send(commands::allled(value));
    say(EventKind::Status, QStringLiteral("Set all LEDs to %1%").arg(value));
    // One command reaches all LEDs, but the run keeps a level for each channel, so the new value
    // is recorded for every id. Otherwise a later blink would restore an outdated level.
    for (int id : context_.run.channels().ids()) context_.run.set_led_level(id, value);
    context_.sidebar.reader_map().set_led_brightness(value);
}

void ChannelActions::on_channel_led_changed(int channel_id, int value)
{
    if (!context_.reader.running()) return;
    context_.run.set_led_level(channel_id, value);  // the level the reader was told (sent again on reconnection)
    context_.reader.send(commands::led(channel_id, value));
    say(EventKind::Status, QStringLiteral("Set Ch %1 LED to %2%").arg(channel_id).arg(value));
}

void ChannelActions::on_channel_blink(int channel_id)
{
    if (!context_.reader.running() || !context_.run.channels().contains(channel_id)) return;
    // The sidebar calls this once per blink step, from a timer, so the reader may have stopped
    // since the last one; returning false ends the blink. The levels go straight to the reader and
    // not through set_led_level(), which leaves the run's recorded level as the one to go back to.
    context_.sidebar.blink(channel_id, [this, channel_id](int level) {
        if (!context_.reader.running()) return false;
        context_.reader.send(commands::led(channel_id, level));
        return true;
    });
}

bool ChannelActions::blinking(int channel_id) const { return context_.sidebar.blinking(channel_id); }

void ChannelActions::clear_channel_data(int channel_id, bool quiet)
{
    const ChannelController* channel = context_.run.channels().controller(channel_id);
    if (!channel) return;
    const double span = stored_span(*channel);
    // A span of exactly 60 s is still cleared at once; 90 s asks, and is shown as 1.5 minutes.
    // With quiet set, both the question and the closing message are left out.
    if (quiet || span <= CLEAR_QUESTION_SPAN) {
        clear_channel_now(channel_id, quiet);
        return;
    }
    context_.prompter->question(context_.window, QStringLiteral("Clear Channel Data"),
                                QStringLiteral("Channel %1 has %2 minutes of data.\n\nAre you sure you want to clear it?")
                                    .arg(channel_id)
                                    .arg(csv::format_fixed(span / 60.0, 1)),
                                QStringLiteral("Yes"), QStringLiteral("No"), false, Prompter::Default::Reject,
                                [this, channel_id](bool yes) {
                                    if (yes) clear_channel_now(channel_id, false);
                                });
}

void ChannelActions::clear_channel_now(int channel_id, bool quiet)
{
    ChannelController* channel = context_.run.channels().controller(channel_id);  // the channel may have gone while the question was open
    if (!channel) return;
    channel->clear_data();
    context_.plot.clear_channel(channel_id);
    // A channel may have no sidebar item. Its data and plot are cleared all the same, but the
    // status is reset only along with an item.
    if (ChannelListItem* item = context_.sidebar.item(channel_id)) {
        item->reset_display();
        context_.run.set_status(channel_id, ChannelStatus::NotCalibrated);
        item->update_annotations({});
    }
    if (!quiet) say(EventKind::User, QStringLiteral("Channel %1 data cleared.").arg(channel_id));
}

void ChannelActions::clear_all_data()
{
    // One long channel is enough to ask: spans of 20, 45 and 61 s do, 20, 45 and 60 s do not. A
    // run without channels goes straight to clear_all_now().
    const bool long_run = std::any_of(context_.run.channels().begin(), context_.run.channels().end(),
                                      [](const auto& entry) { return stored_span(*entry.second.controller) > CLEAR_QUESTION_SPAN; });
    if (!long_run) {
        clear_all_now();
        return;
    }
    context_.prompter->question(context_.window, QStringLiteral("Clear All Data"),
                                QStringLiteral("Some channels have more than 1 minute of data.\n\n"
                                               "Are you sure you want to clear all data?"),
                                QStringLiteral("Yes"), QStringLiteral("No"), false, Prompter::Default::Reject, [this](bool yes) {
                                    if (yes) clear_all_now();
                                });
}

void ChannelActions::clear_all_now()
{
    emit clearing_all();  // the run stays recoverable until the user discards it
    // Quiet, so the user gets neither a question per channel nor a message per channel, just the
    // single one at the end.
    for (int id : context_.run.channels().ids()) clear_channel_data(id, true);
    context_.run.forget_start();
    // Cells showing the last run's temperatures would mislead: they are blanked until new data.
    ReaderMapWidget& map = context_.sidebar.reader_map();
    std::map<int, std::optional<double>> blank;
    // Every cell is named with an empty value, so that none is left out of the update and keeps
    // its old temperature.
    for (int id : map.cell_ids()) blank[id] = std::nullopt;
    map.update_temperatures(blank);
    map.set_block_temperature(std::nullopt);
    // Directly connected listeners run here, with the samples gone and the map blanked but before
    // the plot starts over.
    emit cleared_all();
    context_.plot.start_over();
    // Comes after the samples and the plot's data have been dropped, when there is memory to give
    // back.
    release_free_memory();
    say(EventKind::User, QStringLiteral("All channel data cleared."));
}

void ChannelActions::add_channel_annotation(int channel_id)
{
    ChannelController* found = context_.run.channels().controller(channel_id);
    if (!found) return;
    ChannelListItem* item = context_.sidebar.item(channel_id);
    // Without an item the note is empty, and an empty note is still added to the newest sample.
    const QString note = item ? item->take_annotation_text() : QString();
    if (!annotate(channel_id, note)) {
        say(EventKind::Status, QStringLiteral("Ch %1: No data points to annotate.").arg(channel_id));
        return;
    }
    // The note is put in last, so a "%1" typed by the user stays as text and is not taken for a
    // placeholder.
    say(EventKind::User, QStringLiteral("Ch %1: Added annotation '%2'").arg(channel_id).arg(note));
}

bool ChannelActions::annotate(int channel_id, const QString& note)
{
    ChannelController* channel = context_.run.channels().controller(channel_id);
    // add_annotation() needs a sample to attach to, and its result is dereferenced below without a
    // check. An empty log therefore has to be turned away here, before anything changes.
    if (!channel || channel->logged_data().empty()) return false;
    const auto point = channel->add_annotation(note);
    context_.plot.add_annotation(channel_id, point->first, point->second, note);
    // The item gets the channel's whole list again, not just the new note.
    if (ChannelListItem* item = context_.sidebar.item(channel_id)) item->update_annotations(channel->get_annotations());
    return true;
}

void ChannelActions::toggle_pause()
{
    context_.run.set_paused(!context_.run.paused());
    // Read back from the run, so that listeners, plot and message all follow the state it actually
    // holds.
    const bool paused = context_.run.paused();
    emit pause_changed(paused);
    context_.plot.set_paused(paused);
    say(EventKind::User, paused ? QStringLiteral("Data collection paused") : QStringLiteral("Data collection resumed"));
}

// Channels that have received no data are left out, since there is nothing to zero to. Whatever is
// not a well goes among the block references.
ZeroTargets ChannelActions::_get_zero_targets() const
{
    ZeroTargets targets;
    const int count = context_.run.well_count();
    for (const auto& [id, record] : context_.run.channels()) {
        const ChannelController* c = record.controller.get();
        if (!c->has_received_data()) continue;
        if (record.kind != ChannelKind::Well) {
            targets.block_refs[id] = block_ref_name(*c);
        } else if (id < count) {
            QString name = c->channel_name().value_or(QString());
            // The name is chosen in three steps: the channel's own, then the item's grid label,
            // then "Ch 5" for id 5. A missing item just skips the middle step.
            if (const ChannelListItem* item = context_.sidebar.item(id); name.isEmpty() && item) name = item->grid_label();
            targets.active[id] = name.isEmpty() ? QStringLiteral("Ch %1").arg(id) : name;
        }
    }
    return targets;
}

void ChannelActions::on_channel_zero_to(int source_channel, int target_channel)
{
    ChannelController* source = context_.run.channels().controller(source_channel);
    const ChannelController* target_controller = context_.run.channels().controller(target_channel);
    if (!source || !target_controller) return;
    const ChannelController& target = *target_controller;
    const double offset = source->calculate_zero_offset(target);
    const QString name = !is_well(target_channel) ? block_ref_name(target) : QStringLiteral("Ch %1").arg(target_channel);
    const QString digits = csv::format_fixed(offset, 3);
    // The sign is looked for in the rounded text, not in the number, so the result cannot read
    // "+-". An offset of 0.25 becomes "+0.250" and -1.5 stays "-1.500".
    const QString signed_offset = digits.startsWith(u'-') ? digits : QStringLiteral("+") + digits;
    // Name and offset go in with one two-argument arg() call, so a channel name containing "%3" is
    // not replaced by the offset.
    say(EventKind::User, QStringLiteral("Ch %1: Zeroed to %2 (offset: %3°C)").arg(source_channel).arg(name, signed_offset));
    note_zeroing(
        *source,
        QStringLiteral("Zeroed to %1 (offset: %2°C)").arg(!is_well(target_channel) ? name : target.get_display_name(), signed_offset));
}

// A zeroing changes every later value of the well: it is noted on the newest sample, so the
// plot marks it and the file, its description, the journal and watchers keep it.
void ChannelActions::note_zeroing(ChannelController& channel, const QString& what)
{
    const ChannelLog& log = channel.logged_data();
    // Without samples there is nothing to carry the note, and size() - 1 below would not be a
    // valid index. The zeroing itself has already been done and reported.
    if (log.empty()) return;
    const QString earlier = log.annotation(log.size() - 1);
    // A note already on that sample is carried along: "Buffer added" becomes "Buffer added; Zeroed
    // to …". Several zeroings between two samples are strung together the same way.
    annotate(channel.channel_id(), earlier.isEmpty() ? what : earlier + QStringLiteral("; ") + what);
}

void ChannelActions::on_target_temp_enable_changed(bool enabled)
{
    if (!context_.reader.running()) return;
    if (enabled) {
        // The target is read from the reader map at the moment of switching on. The command gets
        // the full value; the message rounds it to one decimal.
        const double target = context_.sidebar.reader_map().thermostat_target();
        context_.reader.send(commands::settemp(target));
        say(EventKind::Status, QStringLiteral("Temperature control enabled: target %1°C").arg(csv::format_fixed(target, 1)));
    } else {
        context_.reader.send(commands::settemp_off());
        say(EventKind::Status, QStringLiteral("Temperature control disabled"));
    }
}

void ChannelActions::_on_reader_map_temp_changed(double target)
{
    if (!context_.reader.running()) return;
    context_.reader.send(commands::settemp(target));
    say(EventKind::Status, QStringLiteral("Target temperature set to %1°C").arg(csv::format_fixed(target, 1)));
}

}  // namespace vorin
