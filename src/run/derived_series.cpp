/*
 * Runs transforms over a run's log rows, both stored and live. The set listens to the run from
 * construction to destruction, so the run must outlive it. Adding a request replays the stored
 * rows through a new transform; later rows go straight to the entries that use their channel, and
 * a clear replays what the other inputs hold.
 */
#include "run/derived_series.h"

#include <algorithm>

#include "run/run.h"

namespace vorin {

DerivedSeriesSet::DerivedSeriesSet(Run& run) : run_(run) { run_.log_listeners().add(this); }

DerivedSeriesSet::~DerivedSeriesSet() { run_.log_listeners().remove(this); }

int DerivedSeriesSet::add(const TransformRequest& request, const TransformRegistry& registry)
{
    std::unique_ptr<Transform> transform = registry.make(request);
    if (!transform) return -1;
    // Entries are only ever appended, so a returned index stays valid.
    entries_.push_back({request, std::move(transform), {}});
    compute_from_logs(entries_.back());
    return static_cast<int>(entries_.size()) - 1;
}

bool DerivedSeriesSet::uses(const Entry& entry, int channel)
{
    const std::vector<int>& inputs = entry.request.inputs;
    return std::find(inputs.begin(), inputs.end(), channel) != inputs.end();
}

void DerivedSeriesSet::row_appended(int channel, double time, double, double temperature, const QString&)
{
    for (Entry& entry : entries_)
        if (uses(entry, channel)) entry.transform->take(channel, time, temperature, entry.series);
}

void DerivedSeriesSet::cleared(int channel)
{
    for (Entry& entry : entries_)
        if (uses(entry, channel)) compute_from_logs(entry, channel);
}

void replay_inputs(const Run& run, const std::vector<int>& inputs, int emptied,
                   const std::function<void(int channel, double time, double value)>& take, const std::vector<std::size_t>& from)
{
    struct Cursor {
        int channel;
        const ChannelLog* log;
        std::size_t next;
    };
    std::vector<Cursor> cursors;
    // `from` is indexed by position in `inputs`, not by cursor, so skipping a missing or emptied
    // input does not shift the others' counts.
    for (std::size_t k = 0; k < inputs.size(); ++k)
        if (const ChannelController* c = run.channel(inputs[k]); c && inputs[k] != emptied)
            cursors.push_back({inputs[k], &c->logged_data(), k < from.size() ? from[k] : 0});
    for (;;) {
        Cursor* earliest = nullptr;
        // The strict `<` gives ties to the earlier input: times 0, 2 and 0, 1 come out as first 0,
        // second 0, second 1, first 2.
        for (Cursor& c : cursors)
            if (c.next < c.log->size() && (!earliest || c.log->time(c.next) < earliest->log->time(earliest->next))) earliest = &c;
        if (!earliest) return;
        const std::size_t i = earliest->next++;
        take(earliest->channel, earliest->log->time(i), earliest->log->temperature(i));
    }
}

// A merge of the inputs' logs by time (ties in input order), as the rows would have come.
void DerivedSeriesSet::compute_from_logs(Entry& entry, int emptied)
{
    // Transform and series restart together, or the replay would add to old results.
    entry.transform->reset();
    entry.series.clear();
    replay_inputs(run_, entry.request.inputs, emptied,
                  [&entry](int channel, double time, double value) { entry.transform->take(channel, time, value, entry.series); });
}

}  // namespace vorin
