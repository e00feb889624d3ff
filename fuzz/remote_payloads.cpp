// What a watcher and a recorder read from the broker: any client may publish under the prefix,
// so every payload is outside input. The input's first byte picks the topic's last level, the
// rest is the payload. Properties: nothing throws or crashes; what is read keeps its bounds
// (channels the program can number, at most 96 wells, names of bounded length, overview
// intervals in time order); and what is read, written again by the publisher's writers, reads
// back the same.
#include <cmath>

#include "fuzz_support.h"
#include "publishing/payloads.h"
#include "publishing/remote_payloads.h"

using namespace vorin::publishing;

namespace {

bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void configuration(const std::string& payload)
{
    const auto d = read_configuration(payload);
    if (!d) return;
    FUZZ_CHECK(d->wells >= 0 && d->wells <= MOST_WELLS);
    for (const auto& [id, name] : d->names) FUZZ_CHECK(id >= 0 && id <= LARGEST_CHANNEL_ID && name.size() <= LONGEST_NAME);
    const auto again = read_configuration(configuration_payload(*d));
    FUZZ_CHECK(again && again->names == d->names && again->colours == d->colours && again->wells == d->wells);
    FUZZ_CHECK(again->run_start.isValid() == d->run_start.isValid());
}

void samples(const std::string& payload)
{
    const auto s = read_samples(payload);
    if (!s) return;
    for (const PublishedSample& one : *s) FUZZ_CHECK(one.channel >= 0 && one.channel <= LARGEST_CHANNEL_ID && std::isfinite(one.time));
    const auto again = read_samples(samples_payload(*s));
    FUZZ_CHECK(again && again->size() == s->size());
    for (std::size_t i = 0; i < s->size(); ++i) {
        FUZZ_CHECK((*again)[i].channel == (*s)[i].channel && (*again)[i].time == (*s)[i].time);
        FUZZ_CHECK(same_number((*again)[i].temperature, std::isfinite((*s)[i].temperature) ? (*s)[i].temperature : NAN));
    }
    RepeatFilter filter;
    std::size_t fresh = 0;
    for (const PublishedSample& one : *s) fresh += filter.is_new(one.channel, one.time, one.temperature) ? 1 : 0;
    // The same batch again is all repeats (while a channel remembers all of it).
    if (s->size() <= RepeatFilter::REMEMBERED)
        for (const PublishedSample& one : *s) FUZZ_CHECK(!filter.is_new(one.channel, one.time, one.temperature));
    FUZZ_CHECK(fresh <= s->size());
}

void overview(const std::string& payload)
{
    const auto shape = read_overview(payload);
    if (!shape) return;
    FUZZ_CHECK(shape->channel >= 0 && shape->channel <= LARGEST_CHANNEL_ID);
    for (std::size_t i = 0; i < shape->intervals.size(); ++i) {
        FUZZ_CHECK(shape->intervals[i].first <= shape->intervals[i].last);
        if (i > 0) FUZZ_CHECK(shape->intervals[i - 1].first <= shape->intervals[i].first);
    }
    FUZZ_CHECK(read_overview(overview_payload(*shape)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: configuration(payload); break;
    case 1: samples(payload); break;
    case 2: overview(payload); break;
    case 3: {
        const auto e = read_event(payload);
        if (e) FUZZ_CHECK(!e->kind.isEmpty() && e->channel >= -1 && e->channel <= LARGEST_CHANNEL_ID);
        break;
    }
    default: {
        const auto topic = split_remote_topic(payload, QStringLiteral("lab"));
        if (topic) FUZZ_CHECK(!topic->reader.isEmpty() && topic->leaf.find('/') == std::string::npos);
        break;
    }
    }
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run("\x01" + deep_nesting(100000, "{\"samples\":"));
    std::string many = "\x01{\"samples\":[";
    for (int i = 0; i < 120000; ++i) many += "{\"channel\":1,\"t\":" + std::to_string(i) + "},";
    many.back() = ']';
    run(many + "}");
    run("\x02{\"channel\":1,\"intervals\":[" + std::string(3000, '1') + "]}");
    run("\x00{\"reader_type\":\"x\",\"wells\":4,\"names\":{\"0\":\"" + std::string(100000, 'a') + "\"}}");
}
