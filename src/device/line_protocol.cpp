/*
 * Sorts received lines by their first character and turns them into calls on the ProtocolSink or
 * into diagnostics. Plain lines go through parse_telemetry_row(), which keeps no state; its
 * helpers explain a refusal in an error text, and an empty text marks a row dropped in silence.
 * JSON pieces gather in _json_buffer over several calls until the whole parses, so lines must be
 * fed in the order received.
 */
#include "line_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/constants.h"
#include "common/json.h"

namespace vorin {
namespace {

// The ASCII form of a short numeric field; false when it holds anything else.
bool to_ascii(QStringView field, std::string& out)
{
    out.clear();
    out.reserve(static_cast<std::size_t>(field.size()));
    for (QChar c : field) {
        if (c.unicode() > 0x7f) return false;
        out.push_back(static_cast<char>(c.unicode()));
    }
    return true;
}

// from_chars takes a minus but no plus, so one leading "+" is skipped by hand; "+-5" is refused
// because the rest would parse as -5. The whole field must be used up: "12a" fails at the "a".
bool parse_int64(QStringView field, long long& value)
{
    std::string ascii;
    if (!to_ascii(field, ascii) || ascii.empty()) return false;
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') return false;
    }
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last;
}

std::optional<int> parse_int32(QStringView field, QString* error)
{
    long long value = 0;
    if (!parse_int64(field, value)) {
        *error = QStringLiteral("invalid integer: '%1'").arg(field);
        return std::nullopt;
    }
    // Parsing in 64 bits first lets 3000000000 be reported as out of range and not as text that is
    // no number.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        *error = QStringLiteral("integer out of 32-bit range: '%1'").arg(field);
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<double> parse_double(QStringView field, QString* error)
{
    std::string ascii;
    if (to_ascii(field, ascii) && !ascii.empty()) {
        const char* first = ascii.data();
        const char* last = first + ascii.size();
        if (*first == '+' && last - first > 1 && first[1] != '-') ++first;
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // "nan", "inf" and numbers beyond a double's range are no readings: a non-finite value
        // would spread through zero offsets and every later sample of the channel.
        if (result.ec == std::errc() && result.ptr == last && std::isfinite(value)) return value;
        // from_chars gives the same code for too small and too large, so strtod tells them apart:
        // "1e-400" becomes 0 and is accepted, "1e999" becomes infinity and is refused.
        if (result.ec == std::errc::result_out_of_range && result.ptr == last) {
            const double rounded = std::strtod(ascii.c_str(), nullptr);  // underflow to 0, overflow to inf
            if (std::isfinite(rounded)) return rounded;
        }
    }
    *error = QStringLiteral("not a finite decimal number: '%1'").arg(field);
    return std::nullopt;
}

// "BLOCKREF{n}" gives 100 + n; "BLOCKREF" alone or with other text gives 100.
std::optional<int> block_ref_channel(QStringView tag, QString* error)
{
    // Skips the eight letters of "BLOCKREF": "BLOCKREF7" leaves "7" and gives 107.
    const QStringView rest = tag.mid(8);
    if (rest.isEmpty()) return BLOCK_REF_CHANNEL_BASE;
    for (QChar c : rest)
        if (c < u'0' || c > u'9') return BLOCK_REF_CHANNEL_BASE;
    long long number = 0;
    // The limit is lowered by the base so that the addition below cannot overflow an int.
    if (!parse_int64(rest, number) || number > std::numeric_limits<int>::max() - BLOCK_REF_CHANNEL_BASE) {
        *error = QStringLiteral("block reference number out of 32-bit range: '%1'").arg(tag);
        return std::nullopt;
    }
    return BLOCK_REF_CHANNEL_BASE + static_cast<int>(number);
}

// Wells are numbered from 0 and block references are 100 to 199; numbers from 200 on belong
// to the program's own board-temperature channels, and every new number would cost a channel.
bool channel_in_range(int channel, QStringView tag, QString* error)
{
    if (tag.startsWith(u"BLOCKREF")) return true;  // replaced by the tag's own number
    if (channel >= 0 && channel < BLOCK_REF_CHANNEL_BASE + MAX_BLOCK_REFERENCES) return true;
    *error = QStringLiteral("channel out of range (0 to %1): %2")
                 .arg(BLOCK_REF_CHANNEL_BASE + MAX_BLOCK_REFERENCES - 1)
                 .arg(channel);
    return false;
}

}  // namespace

bool is_configuration(const Json& value)
{
    return value.is_object() && (value.contains("device_id") || value.contains("channels"));
}

namespace {

// nullopt when the row is dropped; `error` set when the drop deserves a diagnostic.
std::optional<Sample> read_telemetry_row(QStringView line, QString* error)

{
    // The fourth field ends at the next comma or at the end of the line, so further fields are
    // ignored: "1200,3,25.5,A1,x" gives the tag "A1".
    QStringView fields[4];
    qsizetype start = 0;
    for (int i = 0; i < 4; ++i) {
        const qsizetype comma = line.indexOf(u',', start);
        if (comma < 0 && i < 3) return std::nullopt;  // fewer than four fields
        const qsizetype end = comma < 0 ? line.size() : comma;
        fields[i] = line.mid(start, end - start).trimmed();
        start = end + 1;
    }
    Sample sample;
    const auto offset = parse_int32(fields[0], error);
    if (!offset) return std::nullopt;
    const auto channel = parse_int32(fields[1], error);
    if (!channel) return std::nullopt;
    // Comes after the two integers, so a bad offset or channel is still reported on such a row,
    // but before the value is parsed, where "ERR" would fail as a number and raise a diagnostic.
    if (fields[2] == u"ERR") return std::nullopt;  // the reader's own "no reading"
    const auto value = parse_double(fields[2], error);
    if (!value) return std::nullopt;
    if (!channel_in_range(sample.channel = *channel, fields[3], error)) return std::nullopt;
    sample.ms_offset = *offset;
    sample.period = *value;
    sample.tag_id = fields[3].toString();
    if (fields[3].startsWith(u"BLOCKREF")) {
        const auto block_channel = block_ref_channel(fields[3], error);
        if (!block_channel) return std::nullopt;
        sample.channel = *block_channel;
        // The empty tag switches off the exemption for block references, so the final number is
        // checked: "BLOCKREF150" gives 250 and is refused.
        if (!channel_in_range(sample.channel, {}, error)) return std::nullopt;
    }
    return sample;
}

}  // namespace

Result<std::optional<Sample>> parse_telemetry_row(QStringView line)
{
    QString error;
    std::optional<Sample> sample = read_telemetry_row(line, &error);
    if (!sample && !error.isEmpty()) return Result<std::optional<Sample>>::failed(error);
    return Result<std::optional<Sample>>::done(std::move(sample));
}

LineProtocol::LineProtocol(ProtocolSink& sink, DiagnosticSink diagnostics)
    : sink_(sink), diagnostics_(std::move(diagnostics))
{
}

void LineProtocol::_process_line(const QString& line)
{
    // front() below needs a string that is not empty.
    if (line.isEmpty()) return;
    switch (line.front().unicode()) {
    case u'#':
        sink_.on_console(line);
        break;
    case u'!':
        sink_.on_device_error(line.mid(1).trimmed());
        break;
    case u'>':
        _try_parse_json(line.mid(1).trimmed());
        break;
    case u'{':
        _try_parse_json(line);
        break;
    default:
        process_row(line);
    }
}

void LineProtocol::process_row(const QString& line)
{
    const Result<std::optional<Sample>> row = parse_telemetry_row(line);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the received line is
    // not taken for the place of the error.
    if (!row) diagnostics_(QStringLiteral("Could not parse data line: '%1'. Error: %2").arg(line, row.reason()));
    else if (row.value()) sink_.on_sample(*row.value());
}

void LineProtocol::_try_parse_json(const QString& content)
{
    if (content.startsWith(u'{')) _json_buffer.clear();  // a new document: drop an unfinished one
    _json_buffer += content;
    const QByteArray utf8 = _json_buffer.toUtf8();
    std::optional<Json> parsed = parse_outside_json(utf8.constData(), utf8.constData() + utf8.size());
    // Without a value the text stays, whether the document is unfinished or malformed, and the
    // next piece is appended to it.
    if (parsed) {
        const Json& value = *parsed;
        _json_buffer.clear();
        if (is_configuration(value)) {
            sink_.on_config(value);
        } else {
            // Written on one line; the replace handler substitutes invalid UTF-8, for which dump()
            // would otherwise throw.
            const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            sink_.on_console(QStringLiteral("# JSON: ") + QString::fromStdString(text));
        }
        return;
    }
    // Checked only after a failed parse, so a document completed by this piece is taken even above
    // the limit.
    if (_json_buffer.size() > JSON_BUFFER_LIMIT) {
        diagnostics_(QStringLiteral("JSON buffer overflow, discarding: %1...").arg(_json_buffer.left(100)));
        _json_buffer.clear();
    }
}

}  // namespace vorin
