#include "csv.h"

#include <cstdint>

#include <charconv>
#include <cmath>

namespace vorin::csv {

void append_field(std::string& out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void append_field(std::string& out, const QString& field)
{
    if (field.isEmpty()) return;
    const QByteArray utf8 = field.toUtf8();
    append_field(out, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

namespace {

constexpr double POWERS_OF_TEN[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Two digits a step, from a table: a CSV of a long run is mostly these numbers. Writes
// `digits` / 10^decimals "." digits % 10^decimals backwards, ending before `p`; returns the start.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* write_pair(char* p, std::uint64_t two_digits)
{
    *--p = DIGIT_PAIRS[2 * two_digits + 1];
    *--p = DIGIT_PAIRS[2 * two_digits];
    return p;
}

inline char* write_digits(char* p, std::uint64_t digits, int decimals)
{
    int left = decimals;
    for (; left >= 2; left -= 2) {
        p = write_pair(p, digits % 100);
        digits /= 100;
    }
    if (left == 1) {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    if (decimals > 0) *--p = '.';
    for (; digits >= 100; digits /= 100) p = write_pair(p, digits % 100);
    if (digits >= 10) return write_pair(p, digits);
    *--p = static_cast<char>('0' + digits);
    return p;
}

template <int DECIMALS>
char* write_digits(char* p, std::uint64_t digits)
{
    return write_digits(p, digits, DECIMALS);  // a constant count: the compiler unrolls the loop
}

// The digits of `value` rounded to `decimals`, as std::to_chars would write them, for the
// common case where that is simple: |value| × 10^decimals below 2^40, so the product's own
// rounding error (at most 2^-13) cannot move it across the half-way point unless it lies
// within 10^-3 of it. False for anything else (the exact formatter then decides).
bool append_fixed_fast(std::string& out, double value, int decimals)
{
    if (decimals < 0 || decimals > 9) return false;
    const double scaled = std::fabs(value) * POWERS_OF_TEN[decimals];
    if (!(scaled < 1099511627776.0)) return false;
    const auto whole = static_cast<std::uint64_t>(scaled);  // scaled ≥ 0: the cast is floor
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) < 1e-3) return false;
    std::uint64_t digits = whole + (fraction > 0.5 ? 1 : 0);
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* p = end;
    switch (decimals) {  // the run files' two precisions get their loops unrolled
    case 6: p = write_digits<6>(p, digits); break;
    case 4: p = write_digits<4>(p, digits); break;
    default: p = write_digits(p, digits, decimals); break;
    }
    if (std::signbit(value)) *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));  // (a pointer pair would take the slow replace path)
    return true;
}

}  // namespace

void append_fixed(std::string& out, double value, int decimals)
{
    if (std::isnan(value)) {
        out.append("nan");
        return;
    }
    if (std::isinf(value)) {
        out.append(value > 0 ? "inf" : "-inf");
        return;
    }
    if (append_fixed_fast(out, value, decimals)) return;
    char buffer[400];  // the largest double in fixed notation has 309 integer digits
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

QString format_fixed(double value, int decimals)
{
    std::string text;
    append_fixed(text, value, decimals);
    return QString::fromStdString(text);
}

bool Reader::next(std::vector<std::string>& fields)
{
    fields.clear();
    if (pos_ >= text_.size()) return false;
    std::string field;
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        // A quote opens a quoted part only while the field is empty; later ones fall to the last
        // branch as plain text.
        if (c == '"' && field.empty()) {
            ++pos_;
            read_quoted(field);
        } else if (c == ',') {
            fields.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is emptied before reuse.
            field.clear();
            ++pos_;
        } else if (c == '\n' || c == '\r') {
            ++pos_;
            if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
            break;
        } else {
            const std::size_t end = text_.find_first_of(",\r\n", pos_);
            const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
            field.append(text_.substr(pos_, stop - pos_));
            pos_ = stop;
        }
    }
    // The field after a trailing comma counts even when empty: "a," gives two fields, while a
    // blank line gives none.
    if (!field.empty() || !fields.empty()) fields.push_back(std::move(field));
    return true;
}

void Reader::read_quoted(std::string& field)
{
    while (pos_ < text_.size()) {
        const std::size_t quote = text_.find('"', pos_);
        if (quote == std::string_view::npos) break;
        field.append(text_.substr(pos_, quote - pos_));
        pos_ = quote + 1;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            field.push_back('"');
            ++pos_;
        } else {
            return;
        }
    }
    // Reached only when the text ends before a closing quote: the remainder still becomes part of
    // the field.
    field.append(text_.substr(pos_));
    pos_ = text_.size();
    ended_in_quotes_ = true;
}

}  // namespace vorin::csv
