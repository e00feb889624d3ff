#include "csv.h"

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
        if (c == '"' && field.empty()) {
            ++pos_;
            read_quoted(field);
        } else if (c == ',') {
            fields.push_back(std::move(field));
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
    field.append(text_.substr(pos_));
    pos_ = text_.size();
    ended_in_quotes_ = true;
}

}  // namespace vorin::csv
