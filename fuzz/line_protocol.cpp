// The reader's byte stream as either transport handles it: cut into pieces of varying size,
// assembled into lines, decoded, classified. Properties: the JSON buffer never exceeds its
// limit after a line, every sample has a channel in range and a finite value, and the
// unfinished line never exceeds the longest line.
#include <QString>

#include "common/constants.h"
#include "device/line_bytes.h"
#include "device/line_protocol.h"
#include "fuzz_support.h"

using namespace vorin;

namespace {

struct CheckingSink : ProtocolSink {
    void on_sample(const Sample& s) override
    {
        FUZZ_CHECK(s.channel >= 0 && s.channel < BLOCK_REF_CHANNEL_BASE + MAX_BLOCK_REFERENCES);
        FUZZ_CHECK(std::isfinite(s.period));
    }
    void on_console(const QString&) override {}
    void on_device_error(const QString&) override {}
    void on_config(const Json& config) override { FUZZ_CHECK(is_configuration(config)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckingSink sink;
    LineProtocol protocol(sink, [](const QString&) {});
    LineAssembler lines;
    auto take_line = [&](const QByteArray& bytes) {
        QString text;
        if (!decode_utf8_line(bytes, text)) return;
        const QString line = text.trimmed();
        if (line.isEmpty()) return;
        protocol._process_line(line);
        FUZZ_CHECK(protocol.json_buffer().size() <= JSON_BUFFER_LIMIT);
    };
    // The first byte chooses how the stream is cut into notifications or reads.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    for (std::size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        lines.append(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n)), take_line,
                     [](qsizetype dropped) { FUZZ_CHECK(dropped > MAX_LINE_BYTES); });
        FUZZ_CHECK(lines.pending_size() <= MAX_LINE_BYTES);
    }
    take_line(lines.take());  // what a time-out hands on
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    const std::string cut = "\x3f";  // pieces of 64 bytes
    run(cut + ">" + deep_nesting(1000000) + "\n1,2,3.5,T\n");
    run(cut + "{" + deep_nesting(1000000, "\"a\":") + "}\n");
    run(cut + std::string(50u << 20, 'x') + "\n10,1,2.5,AAA\n");
    run(cut + ">" + std::string(50u << 20, '[') + "\n");
    for (const char* row : {"1e999,1,2.0,T", "1,1e999,2.0,T", "1,1,1e999,T", "1,1,-1e999,T", "1,1,2,BLOCKREF1e999",
                            "1,1,2,BLOCKREF99999999999999999999", "1,1,nan,T", "1,1,inf,BLOCKREF3"})
        run(cut + row + "\n");
    run(cut + R"({"device_id": 1e999, "channels": [1e999]})" + "\n");
}
