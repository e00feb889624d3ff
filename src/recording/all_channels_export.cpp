/*
 * Lays the logs of several channels side by side as CSV, into a file or a string. Both exporters
 * sort their own copy of the channel list, take the longest log as the row count and share
 * append_header and append_row, so columns and rows follow the same rules. The file version also
 * releases log chunks as it goes and lets the progress callback stop it. The channel pointers are
 * borrowed and must stay valid throughout.
 */
#include "all_channels_export.h"

#include <algorithm>

#include "common/all_channels_format.h"
#include "common/clock.h"
#include "common/csv.h"
#include "common/csv_file.h"

namespace vorin {
namespace {

void append_header(std::string& out, const std::vector<const ChannelController*>& channels)
{
    bool first = true;
    for (const ChannelController* c : channels) {
        const QString name = c->get_display_name();
        for (all_channels::Column column : all_channels::COLUMNS) {
            if (!first) out.push_back(',');
            first = false;
            csv::append_field(out, all_channels::column_name(name, column));
        }
    }
    out.append(csv::LINE_END);
}

// Needs a log with at least one row, which append_row checks first. Tag A7 with the note "start"
// gives "TagID:A7; start"; without a tag the note stands alone.
QString first_row_note(const ChannelController& c)
{
    const QString& note = c.logged_data().annotation(0);
    if (!c.current_tag_id() || c.current_tag_id()->isEmpty()) return note;
    return note.isEmpty() ? QStringLiteral("TagID:") + *c.current_tag_id()
                          : QStringLiteral("TagID:%1; %2").arg(*c.current_tag_id(), note);
}

void append_row(std::string& out, const std::vector<const ChannelController*>& channels, std::size_t row)
{
    bool first = true;
    for (const ChannelController* c : channels) {
        if (!first) out.push_back(',');
        first = false;
        const ChannelLog& log = c->logged_data();
        // A shorter log is padded: two commas make three empty cells, the separator before them
        // being written already. With logs of 3 and 5 rows, the first channel is blank in rows 3
        // and 4.
        if (row >= log.size()) {
            out.append(",,");
            continue;
        }
        csv::append_fixed(out, log.time(row), 6);
        out.push_back(',');
        csv::append_fixed(out, log.temperature(row), 4);
        out.push_back(',');
        csv::append_field(out, row == 0 ? first_row_note(*c) : log.annotation(row));
    }
    out.append(csv::LINE_END);
}

}  // namespace

ExportResult _write_all_channels_csv(const QString& file_path, std::vector<const ChannelController*> channels,
                                     const RowsWritten& progress)
{
    std::sort(channels.begin(), channels.end(),
              [](const ChannelController* a, const ChannelController* b) { return a->channel_id() < b->channel_id(); });
    std::size_t rows = 0;
    for (const ChannelController* c : channels) rows = std::max(rows, c->logged_data().size());
    csv::FileWriter writer(file_path);
    append_header(writer.buffer(), channels);
    constexpr std::size_t step = ChannelLog::rows_per_chunk();
    // A failed write ends the loop early, and finish below then settles the result.
    for (std::size_t row = 0; row < rows && writer.ok(); ++row) {
        // Runs once per chunk boundary, when the rows before it are already copied into the text.
        // Row 0 is skipped because nothing has been written yet, so a run that fits in one chunk
        // never calls the callback.
        if (row % step == 0 && row > 0) {
            // Chunks already written leave memory, so a long run's export stays small.
            for (const ChannelController* c : channels) c->logged_data().release_stored_before(row);
            if (progress && !progress(row, rows)) return {false, QStringLiteral("cancelled")};
        }
        append_row(writer.buffer(), channels, row);
        writer.flush_if_full();
    }
    if (!writer.finish()) return {false, writer.error()};
    return {true, {}};
}

std::string all_channels_csv_text(std::vector<const ChannelController*> channels)
{
    std::sort(channels.begin(), channels.end(),
              [](const ChannelController* a, const ChannelController* b) { return a->channel_id() < b->channel_id(); });
    std::size_t rows = 0;
    for (const ChannelController* c : channels) rows = std::max(rows, c->logged_data().size());
    std::string text;
    append_header(text, channels);
    // Releases no chunks and cannot be cancelled, and the whole text stays in memory, hence only
    // for small logs.
    for (std::size_t row = 0; row < rows; ++row) append_row(text, channels, row);
    return text;
}

QString all_channels_default_filename(const QDateTime& run_start)
{
    const QString time = run_start.isValid() ? file_time_stamp(run_start) : QStringLiteral("NoData");
    return QStringLiteral("AllChannels-%1.csv").arg(time);
}

}  // namespace vorin
