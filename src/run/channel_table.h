// The run's channels as one model: each channel's controller (its data and logic), its kind,
// its colour and whether the user shows it. The plot and the sidebar keep their own pieces of
// a channel and follow the model through its signals; nothing here is a widget.
// Derived traces (a well against a reference, a rate) are channels of the table too, kept
// apart: the signals, look-ups and changes cover them, but the table's iteration, `ids` and
// `controllers` are the recorded channels only — what is saved, journaled, published and
// analysed — and `derived` lists the rest for the views that draw them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QObject>

#include "channels/channel_controller.h"
#include "common/constants.h"

namespace vorin {

struct ChannelRecord {
    std::unique_ptr<ChannelController> controller;
    ChannelKind kind = ChannelKind::Well;
    QColor colour;        // of its line, marks and sidebar disc
    bool visible = true;  // the user's choice (sidebar disc, legend)
    QString unit;         // a derived trace's ("°C", "K/min"); empty for a recorded channel (°C)
};

class ChannelTable : public QObject {
    Q_OBJECT
public:
    using Records = std::map<int, ChannelRecord>;

    ChannelTable() = default;
    ChannelTable(const ChannelTable&) = delete;
    ChannelTable& operator=(const ChannelTable&) = delete;

    // A channel replacing any of the same id; `added` tells the components to make their pieces.
    // `unit`: a derived trace's, when not °C.
    ChannelRecord& add(std::unique_ptr<ChannelController> controller, const QColor& colour, std::optional<ChannelKind> kind = std::nullopt,
                       const QString& unit = {});
    // `removed` first, while the channel can still be read, then the channel goes.
    void remove(int channel_id);
    // The channel's controller, out of the table (`removed` first); none when there is no such channel.
    std::unique_ptr<ChannelController> take(int channel_id);
    // Each tells the components only when something changed.
    void set_visible(int channel_id, bool visible);
    void set_colour(int channel_id, const QColor& colour);
    void rename(int channel_id, const QString& name);

    bool contains(int channel_id) const { return records_of(channel_id).count(channel_id) != 0; }
    const ChannelRecord* find(int channel_id) const
    {
        const Records& records = records_of(channel_id);
        const auto it = records.find(channel_id);
        return it == records.end() ? nullptr : &it->second;
    }
    ChannelController* controller(int channel_id) const
    {
        const ChannelRecord* record = find(channel_id);
        return record ? record->controller.get() : nullptr;
    }
    bool visible(int channel_id) const;
    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    std::vector<int> ids() const;
    std::vector<int> ids_of(ChannelKind kind) const;
    std::optional<int> first_of(ChannelKind kind) const;  // the lowest id of that kind
    // The controllers in identifier order (exports, the Energy Analysis).
    std::vector<const ChannelController*> controllers() const;

    Records::const_iterator begin() const { return records_.begin(); }
    Records::const_iterator end() const { return records_.end(); }
    // The derived traces (kind Derived), by id.
    const Records& derived() const { return derived_; }

signals:
    void added(int channel_id);
    void removed(int channel_id);
    void visibility_changed(int channel_id, bool visible);
    void colour_changed(int channel_id, const QColor& colour);
    void renamed(int channel_id, const QString& name);

private:
    ChannelRecord* find_mutable(int channel_id);
    Records& records_of(int channel_id) { return kind_of_channel(channel_id) == ChannelKind::Derived ? derived_ : records_; }
    const Records& records_of(int channel_id) const { return kind_of_channel(channel_id) == ChannelKind::Derived ? derived_ : records_; }
    Records records_;
    Records derived_;
};

}  // namespace vorin
