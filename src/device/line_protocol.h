// The reader's line protocol: classification of each received line into telemetry samples,
// console messages, device errors and JSON documents (collected across ">" lines).
// Transports own one LineProtocol each and feed it trimmed, non-empty lines.
#pragma once

#include <optional>

#include <QString>
#include "common/diagnostics.h"
#include "common/json_fwd.h"
#include "common/result.h"

#include "device/sample.h"

namespace vorin {

// What the parser hands on; a ReaderLink turns each call into its signal.
// What a parsed line becomes. Every handler ignores its line unless overridden, so a new kind
// of line touches only the sinks that use it.
class ProtocolSink {
public:
    virtual ~ProtocolSink() = default;
    virtual void on_sample(const Sample&) {}
    virtual void on_console(const QString&) {}
    virtual void on_device_error(const QString&) {}
    virtual void on_config(const Json&) {}
};

inline constexpr int JSON_BUFFER_LIMIT = 10000;  // characters kept while a document is incomplete

// A JSON object is a device configuration when it has "device_id" or "channels".
bool is_configuration(const Json& value);

// Parses "<ms_offset>,<channel>,<value>,<tag_id>[,…]": the sample, or nothing when the row is
// dropped without a word (too few fields, the reader's "ERR"); a failure when the drop deserves
// a diagnostic (a field that is not a number, a channel out of range).
Result<std::optional<Sample>> parse_telemetry_row(QStringView line);

class LineProtocol {
public:
    explicit LineProtocol(ProtocolSink& sink, DiagnosticSink diagnostics = print_diagnostic);

    // Handles one trimmed, non-empty line.
    void _process_line(const QString& line);
    // Adds a ">" or "{" piece to the JSON collector and emits whatever completes.
    void _try_parse_json(const QString& content);

    const QString& json_buffer() const { return _json_buffer; }

private:
    void process_row(const QString& line);

    ProtocolSink& sink_;
    DiagnosticSink diagnostics_;
    QString _json_buffer;
};

}  // namespace vorin
