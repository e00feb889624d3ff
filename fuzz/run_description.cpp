// The description saved beside a run's CSV, read back by Open Run. Properties: any text is either
// no description or one that, written again and read again, is the same; and a description made
// from the input's bytes (names of any characters, times of any finite value, starts with any
// offset) reads back unchanged after it is written.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "recording/run_description.h"

using namespace vorin;

namespace {

// Takes bytes off the front of the input as the pieces of a description.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() { return size ? (--size, *data++) : 0; }
    QString text()
    {
        const std::size_t n = std::min<std::size_t>(byte() % 24, size);
        const QString t = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
        data += n;
        size -= n;
        return t;
    }
    double number()
    {
        double v = 0;
        std::uint8_t raw[8] = {};
        for (auto& b : raw) b = byte();
        std::memcpy(&v, raw, sizeof v);
        return std::isfinite(v) ? v : byte() * 0.1;
    }
    QDateTime when()
    {
        const qint64 ms = static_cast<qint64>(byte()) << 32 | static_cast<qint64>(byte()) << 24 | byte() << 16 | byte() << 8 | byte();
        const int offset = (byte() % 57 - 28) * 900;  // −7:00 … +7:00 in quarter hours
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
    }
};

RunDescription made_from(Bytes in)
{
    RunDescription d;
    if (in.byte() & 1) d.start = in.when();
    d.reader_id = in.text();
    d.reader_type = in.text();
    for (int n = in.byte() % 5; n > 0; --n) {
        const bool coloured = in.byte() & 1;
        d.channels.push_back({in.byte() - 100, in.text(), in.text(), coloured ? QStringLiteral("#1a2B3c") : QString()});
    }
    for (int n = in.byte() % 5; n > 0; --n) d.notes.push_back({in.text(), in.number(), in.text()});
    for (int n = in.byte() % 4; n > 0; --n) d.events.push_back({in.when(), in.text(), in.text()});
    for (int n = in.byte() % 4; n > 0; --n) d.gaps.push_back({in.text(), in.number(), in.number()});
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<RunDescription> read = parse_run_description(text)) {
        const std::optional<RunDescription> again = parse_run_description(run_description_json(*read));
        FUZZ_CHECK(again && *again == *read);
    }
    const RunDescription made = made_from(Bytes{data, size});
    const std::optional<RunDescription> back = parse_run_description(run_description_json(made));
    FUZZ_CHECK(back && *back == made);
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run(R"({"format":"vorin-run-description","version":1,"start":"2026-12-16T09:30:05.000+01:00",)"
        R"("reader":{"id":"R","type":"VORIN-24"},"channels":[{"id":0,"name":"A1","label":"A1","colour":"#123456"}],)"
        R"("notes":[{"channel":"A1","time":12.5,"text":"added, \"sample\""}],"events":[],"gaps":[{"channel":"A1","from":1,"to":2e308}]})");
    run(R"({"format":"vorin-run-description","channels":[{"id":1e300},{"id":"7"},{"id":2.5},{"id":-3,"colour":"red"}]})");
    run("{\"format\":\"vorin-run-description\",\"notes\":" + deep_nesting(100000, "") );
    run(std::string("\xff\xfe\x00{", 4));
}
