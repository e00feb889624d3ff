// The topics a reader's program publishes under its reader's level (PREFIX/READER/…): their
// names, and which of them a watcher subscribes to. A new topic is one entry in READER_TOPICS;
// its payload is made where it is sent (LivePublisher) and read where it is heard (a
// ReaderFeed listener's on_topic): three files. Per-channel topics end in "/{channel}".
#pragma once

#include <string_view>

namespace vorin::publishing::topics {

inline constexpr std::string_view STATUS = "status";                // retained "online"/"offline" (and the will)
inline constexpr std::string_view CONFIGURATION = "configuration";  // retained: the reader and its run
inline constexpr std::string_view SAMPLES = "samples";
inline constexpr std::string_view EVENTS = "events";
inline constexpr std::string_view OVERVIEW = "overview";  // retained, one per channel

struct Topic {
    std::string_view leaf;
    bool per_channel;  // "leaf/{channel}"
};

inline constexpr Topic READER_TOPICS[] = {
    {STATUS, false}, {CONFIGURATION, false}, {SAMPLES, false}, {EVENTS, false}, {OVERVIEW, true},
};

}  // namespace vorin::publishing::topics
