/*
 * Keeps channel records in two maps keyed by id; the id's kind alone picks the map, so recorded
 * and derived channels share one path for changes and look-ups. A setter finds the record, returns
 * quietly when there is none, stores the value and then emits its signal. Removal emits first and
 * erases afterwards. The listing methods walk only the recorded map, in ascending id order.
 */
#include "run/channel_table.h"

namespace vorin {

ChannelRecord& ChannelTable::add(std::unique_ptr<ChannelController> controller, const QColor& colour, std::optional<ChannelKind> kind,
                                 const QString& unit)
{
    const int id = controller->channel_id();
    // A replaced channel goes through the full `removed` then `added` sequence. Its record is
    // built anew, so a channel that was hidden comes back visible.
    remove(id);
    ChannelRecord& record = records_of(id)[id];
    // A derived id overrides the `kind` argument; for other ids the argument wins, and the id's
    // own kind is the fallback.
    record.kind = kind_of_channel(id) == ChannelKind::Derived ? ChannelKind::Derived : kind.value_or(kind_of_channel(id));
    record.controller = std::move(controller);
    record.colour = colour;
    record.unit = unit;
    // Emitted last, so listeners find the controller, colour and unit already in place.
    emit added(id);
    return record;
}

void ChannelTable::remove(int channel_id)
{
    if (!contains(channel_id)) return;
    emit removed(channel_id);
    records_of(channel_id).erase(channel_id);
}

std::unique_ptr<ChannelController> ChannelTable::take(int channel_id)
{
    if (!contains(channel_id)) return nullptr;
    // Must precede the move below, which leaves the record with a null controller.
    emit removed(channel_id);
    std::unique_ptr<ChannelController> taken = std::move(records_of(channel_id).at(channel_id).controller);
    records_of(channel_id).erase(channel_id);
    return taken;
}

void ChannelTable::set_visible(int channel_id, bool visible)
{
    ChannelRecord* record = find_mutable(channel_id);
    if (!record || record->visible == visible) return;
    record->visible = visible;
    emit visibility_changed(channel_id, visible);
}

void ChannelTable::set_colour(int channel_id, const QColor& colour)
{
    ChannelRecord* record = find_mutable(channel_id);
    // An invalid colour is ignored and the old one stays.
    if (!record || !colour.isValid() || record->colour == colour) return;
    record->colour = colour;
    emit colour_changed(channel_id, colour);
}

void ChannelTable::rename(int channel_id, const QString& name)
{
    ChannelRecord* record = find_mutable(channel_id);
    if (!record) return;
    record->controller->set_channel_name(name);
    emit renamed(channel_id, name);
}

ChannelRecord* ChannelTable::find_mutable(int channel_id)
{
    Records& records = records_of(channel_id);
    const auto it = records.find(channel_id);
    return it == records.end() ? nullptr : &it->second;
}

bool ChannelTable::visible(int channel_id) const
{
    const ChannelRecord* record = find(channel_id);
    return record && record->visible;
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
    // The map is sorted by id, so the first match is the lowest.
    for (const auto& [id, record] : records_)
        if (record.kind == kind) return id;
    return std::nullopt;
}

std::vector<const ChannelController*> ChannelTable::controllers() const
{
    std::vector<const ChannelController*> out;
    for (const auto& [id, record] : records_) out.push_back(record.controller.get());
    return out;
}

}  // namespace vorin
