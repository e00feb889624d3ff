// Every channel of the run as one record: its controller and everything the window made for
// it (sidebar item, plot lines, annotation marks, array panel, smoother, blink state). Records
// are made and destroyed here only, so no piece of a channel can outlive it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QList>

#include "channels/channel_controller.h"
#include "common/constants.h"
#include "plotting/display_processing.h"

class QCPAbstractItem;
class QCPAxisRect;
class QCPGraph;
class QTimer;

namespace vorin {

class ChannelListItem;

// A well's small plot in the array view, with the block references drawn in it.
struct ArrayPanel {
    QCPAxisRect* rect = nullptr;
    QCPGraph* line = nullptr;
    std::map<int, QCPGraph*> block_lines;  // block reference id → its line in this panel
};

struct ChannelRecord {
    std::unique_ptr<ChannelController> controller;
    ChannelKind kind = ChannelKind::Well;
    ChannelListItem* item = nullptr;  // none for block references
    QCPGraph* line = nullptr;         // in the single view
    QList<QCPAbstractItem*> annotations;
    ArrayPanel panel;  // empty unless the array view shows this well
    IncrementalSmoother smoother;
    QTimer* blink_timer = nullptr;
    std::optional<int> blink_led_level;  // the LED level to restore when blinking ends
};

class ChannelTable {
public:
    using Records = std::map<int, ChannelRecord>;

    ChannelTable() = default;
    ChannelTable(const ChannelTable&) = delete;
    ChannelTable& operator=(const ChannelTable&) = delete;

    ChannelRecord& add(std::unique_ptr<ChannelController> controller);
    // Destroys the channel with every piece made for it (its panel goes with the next array rebuild).
    void remove(int channel_id);

    bool contains(int channel_id) const { return records_.count(channel_id) != 0; }
    ChannelRecord* find(int channel_id);
    const ChannelRecord* find(int channel_id) const;
    ChannelController* controller(int channel_id) const;
    ChannelListItem* item(int channel_id) const;
    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    std::vector<int> ids() const;
    std::vector<int> ids_of(ChannelKind kind) const;
    std::optional<int> first_of(ChannelKind kind) const;  // the lowest id of that kind
    // The controllers in identifier order (exports, the Energy Analysis).
    std::vector<const ChannelController*> controllers() const;

    // The wells that have an array panel, in identifier order.
    std::vector<int> panel_ids() const;
    QCPAxisRect* first_panel() const;  // the lowest well's panel, if the array view is built
    void forget_panels();
    void reset_smoothers();

    Records::iterator begin() { return records_.begin(); }
    Records::iterator end() { return records_.end(); }
    Records::const_iterator begin() const { return records_.begin(); }
    Records::const_iterator end() const { return records_.end(); }

private:
    Records records_;
};

}  // namespace vorin
