#include "data_sources.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <string_view>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "common/all_channels_format.h"
#include "common/constants.h"

namespace vorin::energy {
namespace {

const QString M1 = QStringLiteral("No recognised channel columns found.\n\nExpected columns like 'Ch 0_Timestamp (s)', "
                                  "'Ch 0_Temp (C)'.\nPlease use the main app's Save button to export data.");

// One CSV record at a time, fields as views into the text (quoted fields unescaped into a
// scratch buffer): the file is read once, and only the wanted columns are converted.
class RecordScanner {
public:
    explicit RecordScanner(std::string_view text) : text_(text) {}
    bool next(std::vector<std::string_view>& fields)
    {
        fields.clear();
        scratch_.clear();
        scratch_.reserve(text_.size() - std::min(pos_, text_.size()) + 1);  // views into it stay valid
        if (pos_ >= text_.size()) return false;
        while (true) {
            fields.push_back(read_field());
            if (pos_ >= text_.size()) return true;
            const char c = text_[pos_++];
            if (c == ',') continue;
            if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
            return true;
        }
    }

private:
    std::string_view read_field()
    {
        if (pos_ < text_.size() && text_[pos_] == '"') return read_quoted();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
        return text_.substr(start, pos_ - start);
    }
    std::string_view read_quoted()
    {
        const std::size_t start = scratch_.size();
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c != '"') {
                scratch_.push_back(c);
            } else if (pos_ < text_.size() && text_[pos_] == '"') {
                scratch_.push_back('"');
                ++pos_;
            } else {
                break;
            }
        }
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r') scratch_.push_back(text_[pos_++]);
        return std::string_view(scratch_).substr(start);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string scratch_;
};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<double> number(std::string_view cell)
{
    cell = trim(cell);
    if (cell.empty()) return std::nullopt;
    if (cell.front() == '+') {
        cell.remove_prefix(1);
        if (cell.empty() || cell.front() == '-') return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (result.ptr != cell.data() + cell.size()) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) return std::strtod(std::string(cell).c_str(), nullptr);
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

QString field_text(std::string_view field) { return QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())); }

struct Columns {
    int time = -1;
    int temp = -1;
};

// Channel keys with both columns: block references first, then the rest, each in text order.
std::vector<std::pair<QString, Columns>> channel_columns(const std::vector<std::string_view>& header)
{
    std::map<QString, Columns> found;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const auto column = all_channels::parse_column(field_text(header[i]));
        if (!column || column->column == all_channels::Column::Annotations) continue;
        Columns& columns = found[_display_name_to_key(column->channel_name)];
        (column->column == all_channels::Column::Time ? columns.time : columns.temp) = static_cast<int>(i);
    }
    std::vector<std::pair<QString, Columns>> blocks, others;
    for (const auto& [key, cols] : found) {
        if (cols.time < 0 || cols.temp < 0) continue;
        (key.startsWith(QLatin1String("BlockRef")) ? blocks : others).emplace_back(key, cols);
    }
    blocks.insert(blocks.end(), others.begin(), others.end());
    return blocks;
}

bool any_time_column(const std::vector<std::string_view>& header)
{
    return std::any_of(header.begin(), header.end(), [](std::string_view field) {
        const auto column = all_channels::parse_column(field_text(field));
        return column && column->column == all_channels::Column::Time;
    });
}

// Plain ASCII (the usual export) is checked byte by byte; anything else goes through the decoder.
bool is_utf8(const QByteArray& bytes)
{
    // Eight bytes at a time: any high bit means non-ASCII text.
    const char* p = bytes.constData();
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        high |= word;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    if ((high & 0x8080808080808080ULL) == 0) return true;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

}  // namespace

QString _display_name_to_key(const QString& raw)
{
    const QString name = raw.trimmed();
    if (name.startsWith(QLatin1String("blockref"), Qt::CaseInsensitive)) return QStringLiteral("BlockRef") + name.mid(8);
    if (name.compare(QLatin1String("ch 99"), Qt::CaseInsensitive) == 0) return QStringLiteral("BlockRef");
    static const QRegularExpression channel(QStringLiteral("^ch ([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    if (const auto m = channel.match(name); m.hasMatch()) return QStringLiteral("Ch") + m.captured(1);
    return name;
}

LoadResult load_all_channels_csv(const QString& path, const std::function<bool(double)>& progress)
{
    LoadResult result;
    auto fail = [&](LoadResult::Failure kind, const QString& message) {
        result.failure = kind;
        result.message = message;
        return result;
    };
    // A device or a pipe never ends (/dev/zero) or never answers (a FIFO): only files are read.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return fail(LoadResult::Failure::Io, QStringLiteral("Not a regular file."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(LoadResult::Failure::Io, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return fail(LoadResult::Failure::Io, file.errorString());
    if (!is_utf8(bytes)) return fail(LoadResult::Failure::Format, QStringLiteral("The file is not valid UTF-8 text."));
    RecordScanner scanner(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    std::vector<std::string_view> fields;
    if (bytes.isEmpty() || !scanner.next(fields)) return fail(LoadResult::Failure::Format, QStringLiteral("File is empty."));
    if (!any_time_column(fields)) return fail(LoadResult::Failure::Format, M1);
    const auto columns = channel_columns(fields);
    if (columns.empty()) return fail(LoadResult::Failure::Format, QStringLiteral("Could not match timestamp and temperature columns."));
    std::vector<Series> series(columns.size());
    // Every value takes at least two bytes of the file, so memory reserved stays within a small
    // multiple of the file's size even for a file of many columns and few values.
    const auto rows = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    const std::size_t reserved = std::min(rows, static_cast<std::size_t>(bytes.size()) / (2 * columns.size()) + 1);
    for (Series& s : series) {
        s.time.reserve(reserved);
        s.temp.reserve(reserved);
    }
    // Channels in the order of the last column they need: a short record stops the walk early,
    // so the work per record follows its length, not the number of channels.
    std::vector<std::size_t> by_extent(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) by_extent[c] = c;
    auto extent = [&](std::size_t c) {
        return static_cast<std::size_t>(std::max(columns[c].second.time, columns[c].second.temp));
    };
    std::sort(by_extent.begin(), by_extent.end(), [&](std::size_t a, std::size_t b) { return extent(a) < extent(b); });
    std::size_t record = 0;
    while (scanner.next(fields)) {
        if (progress && ++record % 16384 == 0 && !progress(double(record) / double(std::max<std::size_t>(rows, 1))))
            return fail(LoadResult::Failure::Io, QStringLiteral("cancelled"));
        for (std::size_t c : by_extent) {
            const auto [time_col, temp_col] = columns[c].second;
            if (extent(c) >= fields.size()) break;
            const auto t = number(fields[static_cast<std::size_t>(time_col)]);
            const auto y = t ? number(fields[static_cast<std::size_t>(temp_col)]) : std::nullopt;
            if (!t || !y) continue;
            series[c].time.push_back(*t);
            series[c].temp.push_back(*y);
        }
    }
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (!series[c].time.empty()) result.data.set(columns[c].first, std::move(series[c]));
    if (result.data.empty()) return fail(LoadResult::Failure::Format, QStringLiteral("File contained no numeric data."));
    return result;
}

LiveChannels controllers_of(const ChannelMap& channels)
{
    LiveChannels out;
    for (const auto& [id, c] : channels) out.push_back(c.get());
    return out;
}

LiveSnapshot share_live_channels(const LiveChannels& channels)
{
    LiveSnapshot snapshot;
    for (const ChannelController* c : channels) {
        const int id = c->channel_id();
        if (c->time_data().empty() || c->temp_data().empty()) continue;
        const QString key = !is_well(id) ? c->channel_name().value_or(QString()) : QStringLiteral("Ch%1").arg(id);
        snapshot.push_back({key, c->time_data().share(), c->temp_data().share()});
    }
    return snapshot;
}

DataMap to_data_map(const LiveSnapshot& snapshot)
{
    DataMap data;
    for (const LiveSeries& s : snapshot) data.set(s.key, {s.time.to_vector(), s.temp.to_vector()});
    return data;
}

DataMap prepare_data_dict_from_channels(const LiveChannels& channels)
{
    return to_data_map(share_live_channels(channels));
}

}  // namespace vorin::energy
