/*
 * Builds the column and keeps its items in step with the run. Signals and readings arrive with a
 * channel id, which item() turns into a widget; a channel without one is passed over. Removal from
 * the channel table leads to forget(), which drops both the item and a blink in progress. A blink
 * is a small state machine in blinks_, moved on by its own timer and independent of whether the
 * channel has an item.
 */
#include "app/channel_sidebar.h"

#include <QFrame>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "common/constants.h"
#include "run/channel_table.h"
#include "run/run.h"

#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

ChannelSidebar::ChannelSidebar(Run& run, QWidget* parent) : QWidget(parent), run_(run), channels_(run.channels())
{
    setFixedWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(5);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(5);
    active_section = new CollapsibleSection(QStringLiteral("Active"), content);
    active_section->setObjectName(QStringLiteral("active_section"));
    active_section->set_count(0);
    inactive_section = new CollapsibleSection(QStringLiteral("Inactive"), content);
    inactive_section->setObjectName(QStringLiteral("inactive_section"));
    inactive_section->set_count(0);
    inactive_section->set_collapsed(true);
    sections->addWidget(active_section);
    sections->addWidget(inactive_section);
    sections->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    reader_map_ = new ReaderMapWidget(run.reader().reader_type, this);
    reader_map_->setObjectName(QStringLiteral("reader_map"));
    column->addWidget(reader_map_);
    // Starts hidden, and nothing in this class shows it: that is left to the users of
    // reader_map().
    reader_map_->setVisible(false);
    // Last, because the handlers connected there use the sections and items built above.
    follow_run();
}

void ChannelSidebar::follow_run()
{
    connect(&run_, &Run::status_changed, this, [this](int channel_id, ChannelStatus status) {
        if (ChannelListItem* shown = item(channel_id)) shown->set_calibration_status(status);
    });
    connect(&run_, &Run::led_level_changed, this, [this](int channel_id, int level) {
        if (ChannelListItem* shown = item(channel_id)) shown->set_led_value(level);
    });
    run_.listen_to_readings([this](int channel_id, const UpdateResult& r) {
        ChannelListItem* shown = item(channel_id);
        if (!shown) return;
        if (r.tag) shown->update_display(r.tag, r.frequency, r.temperature);
        else shown->update_display(shown->shown_tag(), r.frequency, r.temperature);  // a watched reader's: the tag stays
    });
    connect(&channels_, &ChannelTable::removed, this, &ChannelSidebar::forget);
    connect(&channels_, &ChannelTable::visibility_changed, this, [this](int channel_id, bool visible) {
        // The comparison stops an echo: an item's own visibility change goes to the table, which
        // reports it back here, and the item already shows it.
        if (ChannelListItem* shown = item(channel_id); shown && shown->shown() != visible) shown->set_visible_state(visible);
    });
    connect(&channels_, &ChannelTable::colour_changed, this, [this](int channel_id, const QColor& colour) {
        if (ChannelListItem* shown = item(channel_id)) shown->set_color(colour);
    });
}

// An item already held for this channel is scheduled for deletion first. Never pass that same item
// again, or it would be deleted while in use; arrange() is the way to move it.
void ChannelSidebar::add(int channel_id, ChannelListItem* item, Placement placement)
{
    forget(channel_id);
    items_[channel_id] = item;
    item->set_stale(stale_);
    connect(item, &ChannelListItem::visibility_changed, &channels_, &ChannelTable::set_visible);
    // A Hidden item still goes into the inactive section here, unlike in arrange(), which puts it
    // in neither.
    item->setVisible(placement != Placement::Hidden);
    (placement == Placement::Active ? active_section : inactive_section)->add_widget(item);
    count_items();
}

void ChannelSidebar::set_all_stale(bool stale)
{
    stale_ = stale;
    for (const auto& [id, item] : items_) item->set_stale(stale);
}

ChannelListItem* ChannelSidebar::item(int channel_id) const
{
    const auto it = items_.find(channel_id);
    return it == items_.end() ? nullptr : it->second;
}

void ChannelSidebar::forget(int channel_id)
{
    // Done before the item lookup, because a channel without an item can be blinking too.
    end_blink(channel_id);
    const auto it = items_.find(channel_id);
    if (it == items_.end()) return;
    // Which section holds the item is not recorded, so both are told to let go of it.
    active_section->remove_widget(it->second);
    inactive_section->remove_widget(it->second);
    // Deletion waits for the event loop, so forget() may run inside a signal sent by this very
    // item.
    it->second->deleteLater();
    items_.erase(it);
    count_items();
}

void ChannelSidebar::arrange(const std::vector<std::pair<int, Placement>>& placements)
{
    // Both sections are emptied first, so the order given becomes the order shown. An item that
    // `placements` does not name ends up in neither section; an id without an item is skipped.
    for (CollapsibleSection* section : {active_section, inactive_section}) section->take_widgets();
    for (const auto& [channel_id, placement] : placements) {
        ChannelListItem* shown = item(channel_id);
        if (!shown) continue;
        shown->setVisible(placement != Placement::Hidden);
        if (placement != Placement::Hidden) (placement == Placement::Active ? active_section : inactive_section)->add_widget(shown);
    }
    count_items();
}

bool ChannelSidebar::shows_as_active(int channel_id) const
{
    const ChannelListItem* shown = item(channel_id);
    return shown && active_section->holds(shown);
}

bool ChannelSidebar::blink(int channel_id, std::function<bool(int level)> set_led)
{
    if (blinking(channel_id)) return false;
    const ChannelListItem* shown = item(channel_id);
    Blink& blink = blinks_[channel_id];
    // The level is noted before the first step changes the LED. Without an item the default level
    // is used instead of the run's.
    blink.restore_level = shown ? run_.led_level(channel_id) : DEFAULT_LED_LEVEL;
    blink.set_led = std::move(set_led);
    blink.timer = new QTimer(this);
    blink.timer->setSingleShot(true);
    connect(blink.timer, &QTimer::timeout, this, [this, channel_id] { blink_step(channel_id); });
    // The first step runs at once, without waiting for the timer. If set_led fails there, the
    // entry is already erased, so `blink` must not be used after this call; the result is still
    // true.
    blink_step(channel_id);
    return true;
}

// Off, full, off for BLINK_DURATION_MS each, then the level the LED had.
void ChannelSidebar::blink_step(int channel_id)
{
    const auto it = blinks_.find(channel_id);
    if (it == blinks_.end()) return;
    Blink& blink = it->second;
    const int step = blink.step++;
    // With a restore level of 35, steps 0 to 3 send 0, 100, 0 and 35. The last one needs no wait
    // after it, so the blink ends right there.
    const int level = step == 3 ? blink.restore_level : step == 1 ? 100 : 0;
    if (!blink.set_led(level) || step == 3) {
        end_blink(channel_id);
        return;
    }
    blink.timer->start(BLINK_DURATION_MS);
}

// Sends nothing to the LED, which keeps the last level it was given; only step 3 restores it. The
// timer is deleted later, not at once, because this may be running inside its own timeout.
void ChannelSidebar::end_blink(int channel_id)
{
    const auto it = blinks_.find(channel_id);
    if (it == blinks_.end()) return;
    it->second.timer->stop();
    it->second.timer->deleteLater();
    blinks_.erase(it);
}

// Has to follow every change to what the sections hold, since their counts do not update
// themselves here.
void ChannelSidebar::count_items()
{
    active_section->set_count(active_section->widget_count());
    inactive_section->set_count(inactive_section->widget_count());
}

}  // namespace vorin
