#include "data_sources.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <optional>
#include <string_view>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include "common/all_channels_format.h"
#include "common/constants.h"
#include "common/csv.h"

namespace vorin::energy {
namespace {

const QString M1 = QStringLiteral("No recognised channel columns found.\n\nExpected columns like 'Ch 0_Timestamp (s)', "
                                  "'Ch 0_Temp (C)'.\nPlease use the main app's Save button to export data.");

// One CSV record at a time, fields as views into the text (quoted fields unescaped into a
// scratch buffer), so only the wanted columns are converted. The text is a block of the file:
// a record that runs past its end is left for the next block unless the block is the last.
class RecordScanner {
public:
    enum class Step { Record, NeedMore, End };
    RecordScanner(std::string_view text, bool last_block) : text_(text), last_block_(last_block) {}
    Step next(std::vector<std::string_view>& fields)
    {
        fields.clear();
        scratch_.clear();
        scratch_.reserve(text_.size() - std::min(pos_, text_.size()) + 1);  // views into it stay valid
        if (pos_ >= text_.size()) return last_block_ ? Step::End : Step::NeedMore;
        const std::size_t record_start = pos_;
        while (true) {
            fields.push_back(read_field());
            if (pos_ >= text_.size()) {
                if (last_block_) return Step::Record;
                pos_ = record_start;
                return Step::NeedMore;
            }
            const char c = text_[pos_++];
            if (c == ',') continue;
            if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
            return Step::Record;
        }
    }
    // Bytes of whole records read so far.
    std::size_t consumed() const { return pos_; }

private:
    // An unquoted field ends at the next comma of its line: the line's end is looked for once
    // a line, not once a field, and both searches are the C library's.
    std::string_view read_field()
    {
        if (pos_ < text_.size() && text_[pos_] == '"') return read_quoted();
        const std::size_t start = pos_;
        const std::size_t line_end = std::min(next_of('\n', next_lf_), next_of('\r', next_cr_));
        const void* comma = std::memchr(text_.data() + start, ',', line_end - start);
        pos_ = comma ? static_cast<std::size_t>(static_cast<const char*>(comma) - text_.data()) : line_end;
        return text_.substr(start, pos_ - start);
    }
    // Where the next `c` at or after the current place is (the text's end when none); `cached`
    // keeps the answer while the place has not passed it.
    std::size_t next_of(char c, std::size_t& cached) const
    {
        if (cached != UNKNOWN && cached >= pos_) return cached;
        const void* found = std::memchr(text_.data() + pos_, c, text_.size() - pos_);
        cached = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : text_.size();
        return cached;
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

    static constexpr std::size_t UNKNOWN = std::string_view::npos;
    std::string_view text_;
    bool last_block_;
    std::size_t pos_ = 0;
    std::size_t next_lf_ = UNKNOWN, next_cr_ = UNKNOWN;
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

bool is_ascii(unsigned char c) { return c < 0x80; }

// Plain ASCII (the usual export) is checked eight bytes at a time. No byte of a multi-byte
// character is ASCII, so the text is UTF-8 exactly when each run of non-ASCII bytes is: only
// those runs (names, notes) go through the decoder.
bool is_utf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Stateless: a character cut off at a run's end is an error, not something to wait for.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    std::size_t i = 0;
    while (i < n) {
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
        }
        while (i < n && is_ascii(p[i])) ++i;
        const std::size_t run = i;
        while (i < n && !is_ascii(p[i])) ++i;
        if (i == run) continue;
        const QString decoded = decoder.decode(QByteArrayView(p + run, static_cast<qsizetype>(i - run)));
        if (decoder.hasError()) return false;
    }
    return true;
}

// A record longer than this is not a row of ours; refusing it bounds the memory a file can take.
constexpr std::size_t LONGEST_RECORD = 64u << 20;

// The all-channels format read block by block: memory holds the values and one block, never
// the whole file. Blocks end anywhere; a record cut by a block's end waits for the next.
class ChannelCsvParser {
public:
    // `expected_bytes` (the file's size) lets the first block size the series.
    explicit ChannelCsvParser(std::size_t expected_bytes = 0) : expected_bytes_(expected_bytes) {}
    // Rows go to `take` after each block instead of staying in the result.
    void hand_rows_to(ChannelRowsTaken take) { take_ = std::move(take); }
    // False once reading can stop: the text is not UTF-8 (the reason is in the result). Other
    // faults (the header, a record too long) are kept while the rest is checked, so a file
    // that is not text is refused as such wherever its blocks end.
    bool feed(std::string_view block, bool last)
    {
        if (refusal_) return check_rest(block, last);
        pending_.append(block);
        // A record ends only at a line break: a block without one only makes the pending longer
        // (and is checked with the block that ends its line).
        if (!last && block.find_first_of("\r\n") == std::string_view::npos) return within_longest_record();
        if (!check_text(last)) return not_text();
        RecordScanner scanner(pending_, last);
        for (std::size_t start = 0; scanner.next(fields_) == RecordScanner::Step::Record; start = scanner.consumed()) {
            if (scanner.consumed() - start > LONGEST_RECORD) return refuse(TOO_LONG);
            if (header_seen_) take_record(fields_);
            else if (const QString why = take_header(fields_); !why.isEmpty()) return refuse(why);
        }
        if (take_ && !hand_over()) return false;
        if (!take_ && !reserved_) reserve_for(scanner.consumed());
        if (scanner.consumed() > 0) pending_.erase(0, scanner.consumed());
        checked_ -= scanner.consumed();
        return within_longest_record();
    }
    LoadResult finish()
    {
        if (!result_.ok()) return std::move(result_);
        if (refusal_) fail(LoadResult::Failure::Format, *refusal_);
        else if (!header_seen_) fail(LoadResult::Failure::Format, QStringLiteral("File is empty."));
        else if (!any_value_) fail(LoadResult::Failure::Format, QStringLiteral("File contained no numeric data."));
        for (std::size_t c = 0; result_.ok() && c < columns_.size(); ++c)
            if (!series_[c].time.empty()) result_.data.set(columns_[c].first, std::move(series_[c]));
        return std::move(result_);
    }
    bool fail(LoadResult::Failure kind, const QString& message)
    {
        result_.failure = kind;
        result_.message = message;
        return false;
    }

private:
    inline static const QString TOO_LONG = QStringLiteral("A line of the file is longer than 64 MB.");

    bool within_longest_record() { return pending_.size() <= LONGEST_RECORD || refuse(TOO_LONG); }
    bool not_text() { return fail(LoadResult::Failure::Format, QStringLiteral("The file is not valid UTF-8 text.")); }
    // The records are done with; the text not yet checked is checked with the rest.
    bool refuse(const QString& why)
    {
        refusal_ = why;
        carry_.assign(pending_, std::min(checked_, pending_.size()));
        std::string().swap(pending_);
        return check_rest({}, false);
    }
    // Checks the text only, carrying a character cut by the block's end to the next block.
    bool check_rest(std::string_view block, bool last)
    {
        carry_.append(block);
        const std::size_t cut = last ? carry_.size() : whole_characters(carry_);
        if (!is_utf8(std::string_view(carry_).substr(0, cut))) return not_text();
        carry_.erase(0, cut);
        return true;
    }
    // The length of `text` without a last character that the next block completes.
    static std::size_t whole_characters(const std::string& text)
    {
        std::size_t i = text.size();
        for (int n = 0; n < 3 && i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80; ++n) --i;
        if (i == 0) return text.size();
        const auto lead = static_cast<unsigned char>(text[i - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return i - 1 + length > text.size() ? i - 1 : text.size();
    }
    // The text is checked up to its last line break (records end at one, and no character
    // spans one) before any of it is read, so a file that is not text is refused as such
    // whatever its header says.
    bool check_text(bool last)
    {
        const std::size_t end = last ? pending_.size() : pending_.find_last_of("\r\n") + 1;  // 0 with no break
        if (end <= checked_) return true;
        const bool ok = is_utf8(std::string_view(pending_).substr(checked_, end - checked_));
        checked_ = end;
        return ok;
    }
    // Why the header is refused; empty when it names channels.
    QString take_header(const std::vector<std::string_view>& header)
    {
        header_seen_ = true;
        if (!any_time_column(header)) return M1;
        columns_ = channel_columns(header);
        if (columns_.empty()) return QStringLiteral("Could not match timestamp and temperature columns.");
        std::vector<std::pair<int, std::size_t>> placed;  // (first column, channel)
        for (std::size_t c = 0; c < columns_.size(); ++c)
            placed.emplace_back(std::min(columns_[c].second.time, columns_[c].second.temp), c);
        std::sort(placed.begin(), placed.end());
        for (const auto& [column, c] : placed) {
            result_.column_order.push_back(columns_[c].first);
            file_order_.push_back(c);
        }
        series_.resize(columns_.size());
        // Channels in the order of the last column they need: a short record stops the walk
        // early, so the work per record follows its length, not the number of channels.
        by_extent_.resize(columns_.size());
        for (std::size_t c = 0; c < columns_.size(); ++c) by_extent_[c] = c;
        std::sort(by_extent_.begin(), by_extent_.end(), [&](std::size_t a, std::size_t b) { return extent(a) < extent(b); });
        return {};
    }
    void take_record(const std::vector<std::string_view>& fields)
    {
        ++records_;
        for (std::size_t c : by_extent_) {
            if (extent(c) >= fields.size()) break;
            const auto [time_col, temp_col] = columns_[c].second;
            const auto t = number(fields[static_cast<std::size_t>(time_col)]);
            const auto y = t ? number(fields[static_cast<std::size_t>(temp_col)]) : std::nullopt;
            if (!t || !y) continue;
            series_[c].time.push_back(*t);
            series_[c].temp.push_back(*y);
            any_value_ = true;
        }
    }
    // Each channel's new rows to the taker, in the file's column order; the series keep their
    // capacity for the next block.
    bool hand_over()
    {
        handed_.clear();
        for (std::size_t c : file_order_)
            if (!series_[c].time.empty()) handed_.push_back({&columns_[c].first, &series_[c]});
        if (handed_.empty()) return true;
        if (!take_(handed_)) return fail(LoadResult::Failure::Format, QString());
        for (Series& s : series_) {
            s.time.clear();
            s.temp.clear();
        }
        return true;
    }
    // Growing by doubling leaves freed blocks behind that stay resident; the records of the first
    // block tell how many the file holds, and reserved but unwritten memory costs nothing.
    void reserve_for(std::size_t consumed_bytes)
    {
        reserved_ = true;
        if (series_.empty() || records_ < 2 || consumed_bytes == 0) return;
        const double estimate = 1.05 * static_cast<double>(expected_bytes_) * static_cast<double>(records_) / static_cast<double>(consumed_bytes);
        const std::size_t rows = static_cast<std::size_t>(std::min(estimate, static_cast<double>(expected_bytes_ / 2 + 1)));
        for (Series& s : series_) {
            s.time.reserve(rows);
            s.temp.reserve(rows);
        }
    }
    std::size_t extent(std::size_t c) const
    {
        return static_cast<std::size_t>(std::max(columns_[c].second.time, columns_[c].second.temp));
    }

    LoadResult result_;
    ChannelRowsTaken take_;
    std::vector<std::size_t> file_order_;  // columns_ indices in the order the file gives them
    std::vector<ChannelRows> handed_;
    std::string pending_;
    std::size_t checked_ = 0;  // bytes of pending_ known to be UTF-8
    std::optional<QString> refusal_;  // why the records are not read; the text is still checked
    std::string carry_;               // the start of a character the next block ends
    std::vector<std::string_view> fields_;
    bool header_seen_ = false;
    bool any_value_ = false;
    std::vector<std::pair<QString, Columns>> columns_;
    std::vector<std::size_t> by_extent_;
    std::vector<Series> series_;
    std::size_t expected_bytes_;
    std::size_t records_ = 0;
    bool reserved_ = false;
};

}  // namespace

QString _display_name_to_key(const QString& raw)
{
    const QString name = raw.trimmed();
    if (name.startsWith(QLatin1String("blockref"), Qt::CaseInsensitive)) return QStringLiteral("BlockRef") + name.mid(8);
    if (name.compare(QLatin1String("ch 99"), Qt::CaseInsensitive) == 0) return QStringLiteral("BlockRef");
    // "ch N" (any case, N of ASCII digits) is "ChN".
    const QStringView digits = QStringView(name).mid(3);
    const bool numbered = name.startsWith(QLatin1String("ch "), Qt::CaseInsensitive) && !digits.isEmpty() &&
                          std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return numbered ? QStringLiteral("Ch") + digits.toString() : name;
}

namespace {

LoadResult read_all_channels_csv(const QString& path, const ChannelRowsTaken& take, const std::function<bool(double)>& progress,
                                 qint64 block_bytes)
{
    ChannelCsvParser parser(static_cast<std::size_t>(std::max<qint64>(0, QFileInfo(path).size())));
    if (take) parser.hand_rows_to(take);
    // A device or a pipe never ends (/dev/zero) or never answers (a FIFO): only files are read.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        parser.fail(LoadResult::Failure::Io, QStringLiteral("Not a regular file."));
        return parser.finish();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        parser.fail(LoadResult::Failure::Io, file.errorString());
        return parser.finish();
    }
    const double size = std::max<double>(1.0, static_cast<double>(file.size()));
    // No larger than the file, and not zero-filled: a small file costs a small block.
    const qint64 block_size = std::clamp<qint64>(file.size() + 1, 1, std::max<qint64>(1, block_bytes));
    const std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(block_size)]);
    qint64 done = 0;
    while (true) {
        const qint64 n = file.read(block.get(), block_size);
        if (n < 0) {
            parser.fail(LoadResult::Failure::Io, file.errorString());
            break;
        }
        done += n;
        const bool last = n == 0;
        if (!parser.feed(std::string_view(block.get(), static_cast<std::size_t>(n)), last) || last) break;
        if (progress && !progress(std::min(1.0, static_cast<double>(done) / size))) {
            parser.fail(LoadResult::Failure::Io, QStringLiteral("cancelled"));
            break;
        }
    }
    return parser.finish();
}

}  // namespace

LoadResult load_all_channels_csv(const QString& path, const std::function<bool(double)>& progress, qint64 block_bytes)
{
    return read_all_channels_csv(path, {}, progress, block_bytes);
}

LoadResult stream_all_channels_csv(const QString& path, const ChannelRowsTaken& take, const std::function<bool(double)>& progress,
                                   qint64 block_bytes)
{
    return read_all_channels_csv(path, take, progress, block_bytes);
}

LoadResult load_all_channels_text(std::string_view text, std::size_t block_bytes)
{
    ChannelCsvParser parser(text.size());
    const std::size_t block = block_bytes == 0 ? std::max<std::size_t>(1, text.size()) : block_bytes;
    for (std::size_t at = 0; at < text.size(); at += block)
        if (!parser.feed(text.substr(at, block), false)) return parser.finish();
    parser.feed({}, true);
    return parser.finish();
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

std::optional<double> live_coverage_start(const LiveChannels& channels)
{
    std::optional<double> from;
    for (const ChannelController* c : channels) {
        if (c->time_data().empty() || c->time_data().size() >= c->logged_data().size()) continue;
        const double first = c->time_data().front();
        if (std::isfinite(first)) from = from ? std::max(*from, first) : first;
    }
    return from;
}

void note_partial_coverage(AnalysisResult& result, double from, std::pair<double, double> zeroing)
{
    const QString kept = QStringLiteral("The live data holds the newest %1 samples of each channel, from %2 s of the run on; "
                                        "the run before that is not in this analysis. \"Save All\" and Load analyse the whole run.")
                             .arg(QLocale(QLocale::English).toString(MAX_DATA_POINTS), csv::format_fixed(from, 1));
    if (result.is_error() && zeroing.first < from) {
        result.text = QStringLiteral("Error: The zeroing range [%1, %2] s lies before the live data. ")
                          .arg(csv::format_fixed(zeroing.first, 1), csv::format_fixed(zeroing.second, 1)) + kept;
        return;
    }
    if (!result.is_error()) result.text += QStringLiteral("\n\n") + kept;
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
