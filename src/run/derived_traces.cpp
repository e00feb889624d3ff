#include "run/derived_traces.h"

#include <algorithm>

#include "run/derived_series.h"
#include "run/run.h"

namespace vorin {

DerivedTraces::DerivedTraces(Run& run) : run_(run)
{
    run_.log_listeners().add(this);
    // An input taken out of the run leaves its traces empty.
    connect(&run_.channels(), &ChannelTable::removed, this, [this](int id) {
        if (kind_of_channel(id) == ChannelKind::Derived) return;
        for (Entry& e : entries_)
            if (uses(e, id)) recompute(e, id);
    });
}

DerivedTraces::~DerivedTraces() { run_.log_listeners().remove(this); }

QString DerivedTraces::unit_of(const QString& kind)
{
    return kind == QLatin1String("rate") ? QStringLiteral("K/min") : QStringLiteral("°C");
}

std::optional<int> DerivedTraces::add(const TransformRequest& request, const QString& name, const QColor& colour,
                                      const TransformRegistry& registry)
{
    for (int input : request.inputs)
        if (kind_of_channel(input) == ChannelKind::Derived || !run_.channels().contains(input)) return std::nullopt;
    std::unique_ptr<Transform> transform = registry.make(request);
    if (!transform || entries_.size() >= MAX_TRACES) return std::nullopt;
    int id = DERIVED_CHANNEL_BASE;
    while (run_.channels().contains(id)) ++id;
    auto controller = std::make_unique<ChannelController>(id, run_);
    controller->set_channel_name(name);
    // Its full chunks where its first input's go (a long run's file, not the heap).
    controller->logged_data().set_chunk_store(run_.channel(request.inputs.front())->logged_data().chunk_store());
    const QString unit = unit_of(request.kind);
    run_.channels().add(std::move(controller), colour, ChannelKind::Derived, unit);
    entries_.push_back({{id, request, name, unit}, std::move(transform)});
    recompute(entries_.back());
    return id;
}

void DerivedTraces::remove(int id)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.info.id == id; });
    if (it == entries_.end()) return;
    entries_.erase(it);
    run_.channels().remove(id);
}

void DerivedTraces::remove_all()
{
    while (!entries_.empty()) remove(entries_.back().info.id);
}

std::vector<DerivedTraceInfo> DerivedTraces::traces() const
{
    std::vector<DerivedTraceInfo> out;
    for (const Entry& e : entries_) out.push_back(e.info);
    return out;
}

bool DerivedTraces::uses(const Entry& entry, int channel)
{
    const std::vector<int>& inputs = entry.info.request.inputs;
    return std::find(inputs.begin(), inputs.end(), channel) != inputs.end();
}

void DerivedTraces::row_appended(int channel, double time, double, double temperature, const QString&)
{
    for (Entry& e : entries_) {
        if (!uses(e, channel)) continue;
        e.transform->take(channel, time, temperature, out_);
        if (!out_.time.empty()) store(e);
    }
}

void DerivedTraces::cleared(int channel)
{
    for (Entry& e : entries_)
        if (uses(e, channel)) recompute(e, channel);
}

void DerivedTraces::store(Entry& entry)
{
    if (ChannelController* c = run_.channel(entry.info.id))
        for (std::size_t i = 0; i < out_.time.size(); ++i) c->restore_row(out_.time[i], 0.0, out_.value[i], QString());
    out_.clear();
    emit rows_added(entry.info.id);
}

// Over the inputs' logs as they stand, in time order (`emptied`: an input being cleared).
void DerivedTraces::recompute(Entry& entry, int emptied)
{
    entry.transform->reset();
    if (ChannelController* c = run_.channel(entry.info.id)) c->clear_data();
    replay_inputs(run_, entry.info.request.inputs, emptied, [&](int channel, double time, double value) {
        entry.transform->take(channel, time, value, out_);
        if (out_.time.size() >= 4096) store(entry);
    });
    store(entry);
}

}  // namespace vorin
