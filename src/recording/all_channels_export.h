// One CSV file for the whole run: three columns per channel ("{name}_Timestamp (s)",
// "{name}_Temp (C)", "{name}_Annotations"), channels side by side in ascending identifier
// order, rows aligned by index (not by time), the current tag marked in the first row.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "channels/channel_controller.h"

namespace vorin {

struct ExportResult {
    bool ok = false;
    QString error;  // the system's description of the failure
};

// Told of the rows written so far and the rows in all; returning false cancels the export.
using RowsWritten = std::function<bool(std::size_t row, std::size_t rows)>;

// Writes exactly the given channels (sorted by identifier here). Text is UTF-8. The file
// appears complete or not at all.
ExportResult _write_all_channels_csv(const QString& file_path, std::vector<const ChannelController*> channels,
                                     const RowsWritten& progress = {});

// The same text in memory, for a few channels of few rows (checks and tools).
std::string all_channels_csv_text(std::vector<const ChannelController*> channels);

// "AllChannels-{%Y-%m-%dT%H-%M-%S of the run start}.csv", or "AllChannels-NoData.csv".
QString all_channels_default_filename(const QDateTime& run_start);

}  // namespace vorin
