// The watching side: what a published reader's topics say, read back from the broker. Every
// payload comes from outside (any client may publish under the prefix), so each reader refuses
// what is not the program's format, keeps sizes bounded and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "publishing/payloads.h"

namespace vorin::publishing {

// A message's place: "PREFIX/READER/LEAF", or "PREFIX/READER/overview/CHANNEL".
struct RemoteTopic {
    QString reader;    // the reader's topic level
    std::string leaf;  // "status", "configuration", "samples", "events", "overview"
    int channel = -1;  // of an overview
};
std::optional<RemoteTopic> split_remote_topic(const std::string& topic, const QString& prefix);

// The topic filters that hear every reader under `prefix` (or one reader, when named).
std::vector<std::string> remote_subscriptions(const QString& prefix, const QString& reader = {});

inline constexpr int LARGEST_CHANNEL_ID = 299;     // wells 0…, block references 100…, boards 200…
inline constexpr int MOST_WELLS = 96;
inline constexpr int LONGEST_NAME = 256;
inline constexpr std::size_t MOST_SAMPLES_IN_A_MESSAGE = 100000;

std::optional<ReaderDescription> read_configuration(const std::string& payload);
// The batch's samples; a sample without a channel the program can number or a time that is
// a number is left out, a temperature that is none reads as NaN.
std::optional<std::vector<PublishedSample>> read_samples(const std::string& payload);

struct RemoteEvent {
    QDateTime when;  // invalid when it did not say
    QString kind;    // "annotation", "device_error", "cleared", "dropped"…
    int channel = -1;
    QString text;
};
std::optional<RemoteEvent> read_event(const std::string& payload);
std::optional<RunShape> read_overview(const std::string& payload);

// What the broker says of one reader under the prefix: its retained status and configuration.
struct RemoteReader {
    QString id;
    std::optional<bool> online;  // nothing until its status came
    std::optional<ReaderDescription> configuration;
};

// Samples a broker delivers again (a publisher sends what was never acknowledged once more
// after an outage) are known by their channel, time and value. Each channel remembers its
// newest samples in time order: a newer sample is new at a glance (nearly all are), an older one
// is looked up. Only a true repeat (same channel, time and value) is dropped: a sample older
// than all a channel remembers is kept, so a message of odd times can never make later real
// samples look like repeats.
class RepeatFilter {
public:
    // Per channel: more than a publisher has in flight (16 messages of 2,000 samples) for a
    // reader of four wells and two block references.
    static constexpr std::size_t REMEMBERED = 8192;
    // True for a sample not seen before (it is remembered); false for a repeat.
    bool is_new(int channel, double time, double value);
    // What came before is known already (a recorder resuming a run from its journal).
    void seen_up_to(int channel, double time);
    void clear() { channels_.clear(); }

private:
    struct Seen {
        std::deque<std::pair<double, double>> samples;  // (time, value), ascending in time
        double watermark = -std::numeric_limits<double>::infinity();  // this and anything before it is a repeat
    };
    Seen& of(int channel);
    std::vector<Seen> channels_;  // by channel id (0…LARGEST_CHANNEL_ID)
    Seen elsewhere_;               // ids beyond: the payload readers never give one
};

// Sample times a run can hold: not before its start (a little, as rows step back), not more
// than a day ahead of the newest so far or of the time the run has been going. A sample
// outside is refused (and counted by the caller), never stored or remembered: one stray
// message at t = 1e15 would otherwise turn a trace into a wedge.
class PlausibleTimes {
public:
    static constexpr double BEFORE_START = 60.0;  // s
    static constexpr double AHEAD = 86400.0;      // s
    // The wall-clock time the run has been going, when its start is known.
    void set_elapsed(double seconds) { elapsed_ = seconds; }
    bool accept(double time);
    void clear() { *this = PlausibleTimes{}; }

private:
    std::optional<double> newest_;
    std::optional<double> elapsed_;
};

}  // namespace vorin::publishing
