/*
 * Keeps the channel records in a map ordered by identifier, so its listings ascend and the first
 * match is the lowest one. Removing a channel takes its marks and line out of their plots before
 * the record goes. Panels are only referred to here: the table can forget them, but does not
 * delete them.
 */
#include "app/channel_table.h"

#include <QTimer>
#include <qcustomplot.h>

#include "widgets/channel_list_item.h"

namespace vorin {

ChannelRecord& ChannelTable::add(std::unique_ptr<ChannelController> controller)
{
    // The identifier is read before the controller is moved into the record.
    const int id = controller->channel_id();
    // Clears an earlier channel with the same identifier; otherwise records_[id] would hand back
    // the old record with its item, line and marks. The returned reference stays valid until that
    // record is removed, since map entries do not move.
    remove(id);
    ChannelRecord& record = records_[id];
    record.kind = kind_of_channel(id);
    record.controller = std::move(controller);
    return record;
}

void ChannelTable::remove(int channel_id)
{
    const auto it = records_.find(channel_id);
    if (it == records_.end()) return;
    ChannelRecord& record = it->second;
    // removeItem and removeGraph delete the objects, so these pointers are dead until the record
    // is erased below.
    for (QCPAbstractItem* mark : record.annotations) mark->parentPlot()->removeItem(mark);
    if (record.line) record.line->parentPlot()->removeGraph(record.line);
    // Drops this channel's entry from every other panel's map, so no panel finds it again. For a
    // well there is nothing to erase.
    for (auto& [well, other] : records_) other.panel.block_lines.erase(channel_id);
    // Deletion waits for the event loop, so a channel can be removed from within a signal of its
    // own item or timer.
    if (record.item) record.item->deleteLater();
    if (record.blink_timer) record.blink_timer->deleteLater();
    records_.erase(it);
}

// The pointer is null for an unknown identifier and otherwise holds until the channel is removed,
// even if others are added.
ChannelRecord* ChannelTable::find(int channel_id)
{
    const auto it = records_.find(channel_id);
    return it == records_.end() ? nullptr : &it->second;
}

const ChannelRecord* ChannelTable::find(int channel_id) const
{
    const auto it = records_.find(channel_id);
    return it == records_.end() ? nullptr : &it->second;
}

ChannelController* ChannelTable::controller(int channel_id) const
{
    const ChannelRecord* record = find(channel_id);
    return record ? record->controller.get() : nullptr;
}

ChannelListItem* ChannelTable::item(int channel_id) const
{
    const ChannelRecord* record = find(channel_id);
    return record ? record->item : nullptr;
}

std::vector<int> ChannelTable::ids() const
{
    std::vector<int> out;
    for (const auto& [id, record] : records_) out.push_back(id);
    return out;
}

std::vector<int> ChannelTable::ids_of(ChannelKind kind) const
{
    std::vector<int> out;
    for (const auto& [id, record] : records_)
        if (record.kind == kind) out.push_back(id);
    return out;
}

std::optional<int> ChannelTable::first_of(ChannelKind kind) const
{
    for (const auto& [id, record] : records_)
        if (record.kind == kind) return id;
    return std::nullopt;
}

QCPAxisRect* ChannelTable::first_panel() const
{
    for (const auto& [id, record] : records_)
        if (record.panel.rect) return record.panel.rect;
    return nullptr;
}

// Borrowed pointers, each valid only as long as its record.
std::vector<const ChannelController*> ChannelTable::controllers() const
{
    std::vector<const ChannelController*> out;
    for (const auto& [id, record] : records_) out.push_back(record.controller.get());
    return out;
}

std::vector<int> ChannelTable::panel_ids() const
{
    std::vector<int> out;
    for (const auto& [id, record] : records_)
        if (record.panel.rect) out.push_back(id);
    return out;
}

// Clears pointers only; the rects and graphs belong to the plot. Afterwards panel_ids is empty and
// first_panel returns null.
void ChannelTable::forget_panels()
{
    for (auto& [id, record] : records_) record.panel = {};
}

// Gives every channel a fresh smoother, so no state from earlier samples carries over.
void ChannelTable::reset_smoothers()
{
    for (auto& [id, record] : records_) record.smoother = {};
}

}  // namespace vorin
