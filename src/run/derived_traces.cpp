#include "run/derived_traces.h"

#include <algorithm>

#include <QTimer>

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
    entries_.push_back({{id, request, name, unit}, std::move(transform), nullptr, std::nullopt, 0});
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
        if (!uses(e, channel) || !e.transform) continue;  // a worker has it: its hand-back reads the log on from where it stopped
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

DerivedTraces::Entry* DerivedTraces::entry_of(int id)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.info.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

bool DerivedTraces::computing() const
{
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.transform; });
}

namespace {

// Rows shared out of the inputs' logs, merged in time order (ties in input order) on a worker.
struct SharedInput {
    int channel;
    std::vector<SharedColumns> pieces;
};

void replay_shared(const std::vector<SharedInput>& inputs, Transform& transform, DerivedSeries& out, const std::atomic<bool>& cancelled)
{
    struct Cursor {
        const SharedInput* input;
        std::size_t piece = 0, row = 0;
        bool done() const { return piece >= input->pieces.size(); }
        double time() const { return input->pieces[piece].time[row]; }
        void next()
        {
            if (++row < input->pieces[piece].rows) return;
            input->pieces[piece].release();
            row = 0;
            ++piece;
            while (!done() && input->pieces[piece].rows == 0) ++piece;
        }
    };
    std::vector<Cursor> cursors;
    for (const SharedInput& input : inputs) {
        Cursor c{&input};
        while (!c.done() && input.pieces[c.piece].rows == 0) ++c.piece;
        cursors.push_back(c);
    }
    for (std::size_t step = 0;; ++step) {
        if ((step & 0xFFFF) == 0 && cancelled) return;
        Cursor* earliest = nullptr;
        for (Cursor& c : cursors)
            if (!c.done() && (!earliest || c.time() < earliest->time())) earliest = &c;
        if (!earliest) return;
        const SharedColumns& piece = earliest->input->pieces[earliest->piece];
        transform.take(earliest->input->channel, piece.time[earliest->row], piece.temperature[earliest->row], out);
        earliest->next();
    }
}

}  // namespace

// The inputs' rows as they stand are shared out of their logs and gone through on a worker.
void DerivedTraces::compute_on_worker(Entry& entry)
{
    std::vector<SharedInput> inputs;
    std::vector<std::size_t> rows;
    for (int id : entry.info.request.inputs) {
        const ChannelController* c = run_.channel(id);
        const std::size_t n = c ? c->logged_data().size() : 0;
        rows.push_back(n);
        inputs.push_back({id, c ? c->logged_data().share_rows(0, n) : std::vector<SharedColumns>()});
    }
    const int id = entry.info.id;
    entry.computing = std::make_unique<Task<Computed>>(
        this,
        [transform = std::make_shared<std::unique_ptr<Transform>>(std::move(entry.transform)), inputs = std::move(inputs),
         rows](const std::atomic<bool>& cancelled) {
            Computed computed;
            replay_shared(inputs, **transform, computed.series, cancelled);
            computed.rows = rows;
            computed.transform = std::move(*transform);
            return computed;
        },
        [this, id](Computed computed) { take_computed(id, std::move(computed)); });
}

// The worker's rows go into the trace's channel a slice each turn of the event loop (a day's are
// tens of milliseconds), then the rows its inputs got meanwhile.
void DerivedTraces::take_computed(int id, Computed computed)
{
    Entry* entry = entry_of(id);
    if (!entry) return;
    entry->arrived = std::move(computed);
    entry->restored = 0;
    restore_slice(id);
}

void DerivedTraces::restore_slice(int id)
{
    Entry* entry = entry_of(id);
    if (!entry || !entry->arrived) return;
    const DerivedSeries& series = entry->arrived->series;
    const std::size_t end = std::min(series.time.size(), entry->restored + RESTORE_SLICE);
    out_.time.assign(series.time.begin() + static_cast<std::ptrdiff_t>(entry->restored),
                     series.time.begin() + static_cast<std::ptrdiff_t>(end));
    out_.value.assign(series.value.begin() + static_cast<std::ptrdiff_t>(entry->restored),
                      series.value.begin() + static_cast<std::ptrdiff_t>(end));
    entry->restored = end;
    store(*entry);
    if (end < series.time.size()) {
        QTimer::singleShot(0, this, [this, id] { restore_slice(id); });
        return;
    }
    entry->transform = std::move(entry->arrived->transform);
    std::vector<std::size_t> from = std::move(entry->arrived->rows);
    entry->arrived.reset();
    follow_on(*entry, from);
    // Let go of the task once its delivery is over (not from within it).
    QTimer::singleShot(0, this, [this, id] {
        if (Entry* e = entry_of(id); e && e->transform) e->computing.reset();
    });
}

// The rows the inputs got after `from` (each input's count), in time order, as they would have come.
void DerivedTraces::follow_on(Entry& entry, const std::vector<std::size_t>& from)
{
    replay_inputs(
        run_, entry.info.request.inputs, -1,
        [&](int channel, double time, double value) { entry.transform->take(channel, time, value, out_); }, from);
    store(entry);
}

// Over the inputs' logs as they stand, in time order (`emptied`: an input being cleared).
void DerivedTraces::recompute(Entry& entry, int emptied)
{
    entry.computing.reset();  // a worker under way is let go: what it read is out of date
    entry.arrived.reset();
    if (!entry.transform) entry.transform = TransformRegistry::builtin().make(entry.info.request);
    entry.transform->reset();
    if (ChannelController* c = run_.channel(entry.info.id)) c->clear_data();
    std::size_t rows = 0;
    for (int id : entry.info.request.inputs)
        if (const ChannelController* c = run_.channel(id); c && id != emptied) rows += c->logged_data().size();
    if (rows > background_rows_ && emptied < 0) return compute_on_worker(entry);
    replay_inputs(run_, entry.info.request.inputs, emptied, [&](int channel, double time, double value) {
        entry.transform->take(channel, time, value, out_);
        if (out_.time.size() >= 4096) store(entry);
    });
    store(entry);
}

}  // namespace vorin
