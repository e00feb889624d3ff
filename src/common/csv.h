// The CSV rules of every file the program writes and reads: comma separators, a field quoted
// only when it holds a comma, a double quote or a line break (inner quotes doubled), CR LF line
// ends, UTF-8 text. Numbers are written in fixed-point notation with a fixed number of decimals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>

namespace vorin::csv {

inline constexpr std::string_view LINE_END = "\r\n";

// Appends one field (UTF-8), quoted when it needs to be.
void append_field(std::string& out, std::string_view utf8_field);
void append_field(std::string& out, const QString& field);

// Appends the value with exactly `decimals` digits after the point; "nan", "inf", "-inf" for the
// values that are not finite.
void append_fixed(std::string& out, double value, int decimals);

// The value with exactly `decimals` digits after the point, rounded as printf rounds.
QString format_fixed(double value, int decimals);

// Reads comma-separated records from UTF-8 text. Quoted fields may hold commas, doubled quotes
// and line breaks; a record ends at CR LF, LF or a lone CR outside quotes. A blank line gives an
// empty record. Text after a closing quote is kept as it is, as is a quote inside an unquoted
// field.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    // Fills `fields` with the next record; false at the end of the text.
    bool next(std::vector<std::string>& fields);
    // True when the text ended inside an open quoted field.
    bool ended_in_quotes() const { return ended_in_quotes_; }

private:
    void read_quoted(std::string& field);
    std::string_view text_;
    std::size_t pos_ = 0;
    bool ended_in_quotes_ = false;
};

}  // namespace vorin::csv
