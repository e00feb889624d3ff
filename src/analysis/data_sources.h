// Where the energy analysis gets its data: an all-channels CSV file saved by the program, or a
// snapshot of the live channels.
#pragma once

#include <functional>

#include <map>
#include <memory>
#include <string_view>

#include "analysis/energy_analysis.h"
#include "channels/channel_controller.h"

namespace vorin::energy {

struct LoadResult {
    enum class Failure { None, Format, Io };
    Failure failure = Failure::None;
    QString message;  // for a failure
    DataMap data;
    // The keys in the order the file's columns give them (the data map's order is the
    // analysis's: block references first, then by name); a run opened for viewing keeps this.
    std::vector<QString> column_order;
    bool ok() const { return failure == Failure::None; }
};

// Reads a file in the all-channels format (header "{name}_Timestamp (s)", "{name}_Temp (C)").
// `progress` is told how far the reading has come (0..1); returning false stops it (an Io
// failure with the message "cancelled").
// The file is read a block at a time (`block_bytes`), so memory holds its values, not its text.
LoadResult load_all_channels_csv(const QString& path, const std::function<bool(double)>& progress = {},
                                 qint64 block_bytes = 4 << 20);
// The rows of one channel (by key) read since the last hand-over.
struct ChannelRows {
    const QString* key;
    const Series* rows;
};
// A block's rows, channels in the file's column order (those with rows only); false stops the
// reading (the taker says why).
using ChannelRowsTaken = std::function<bool(const std::vector<ChannelRows>& block)>;
// The same reading, but each block's rows are handed to `take` instead of kept: the result
// holds no data, and memory stays that of one block whatever the file's length.
LoadResult stream_all_channels_csv(const QString& path, const ChannelRowsTaken& take, const std::function<bool(double)>& progress = {},
                                   qint64 block_bytes = 4 << 20);
// The same reading over text already in memory, handed over in blocks of `block_bytes`
// (0: all at once) as a file's would be.
LoadResult load_all_channels_text(std::string_view text, std::size_t block_bytes = 0);
// "BlockRef…" for names beginning with blockref (any case), "BlockRef" for "Ch 99",
// "Ch{n}" for "Ch {n}", otherwise the trimmed name.
QString _display_name_to_key(const QString& name);
// The run's channels as the window holds them, in identifier order.
using LiveChannels = std::vector<const ChannelController*>;
// Channels owned by id, as tools and tests keep them.
using ChannelMap = std::map<int, std::unique_ptr<ChannelController>>;
LiveChannels controllers_of(const ChannelMap& channels);

// The display series of every channel with data: wells as "Ch{id}", others by their name.
DataMap prepare_data_dict_from_channels(const LiveChannels& channels);

// The same series shared without copying (cheap on the GUI thread), turned into a map later on
// any thread.
struct LiveSeries {
    QString key;
    SharedRange<double> time;
    SharedRange<double> temp;
};
using LiveSnapshot = std::vector<LiveSeries>;
LiveSnapshot share_live_channels(const LiveChannels& channels);
// Where the live data begins when the display series no longer reach back to the run's start
// (the latest first time among the channels that lost samples); nothing while they all do.
std::optional<double> live_coverage_start(const LiveChannels& channels);
// Says in `result` that the live data covers only the run's newest samples from `from`: a note
// after the results, or in place of a zeroing error the missing start caused.
void note_partial_coverage(AnalysisResult& result, double from, std::pair<double, double> zeroing);
DataMap to_data_map(const LiveSnapshot& snapshot);

}  // namespace vorin::energy
