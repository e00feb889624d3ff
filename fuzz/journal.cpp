// A run journal, read for the recovery offer and replayed into the all-channels CSV, in memory.
// Input that starts with the journal's magic is the file itself (torn records, bad versions);
// any other input is cut at "\xF0\x0D" into record payloads that get a valid header and
// checksum, so the entries themselves are what varies. Properties: reading never fails
// differently with and without replay, both count the same samples and channels, and the
// recovered file loads back; one input in 32 also goes through files, where the streaming
// recovery must write the in-memory replay's bytes and report the same loss; and damage to one
// record (a byte flipped at a place the input chooses) never costs the samples of another: the
// records after it are read, and the loss is reported.
#include <cstring>
#include <vector>

#include "analysis/data_sources.h"
#include "fuzz_files.h"
#include "recording/all_channels_export.h"
#include "recording/journal_format.h"
#include "recording/journal_reader.h"

using namespace vorin;

namespace {

void append_u32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

std::vector<std::string> payloads_of(const std::string& input)
{
    std::vector<std::string> payloads;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(input.find("\xF0\x0D", start), input.size());
        payloads.push_back(input.substr(start, end - start));
        if (end == input.size()) return payloads;
        start = end + 2;
    }
}

// The journal of the first `count` payloads; `record_starts` gets where each record begins.
std::string journal_of(const std::vector<std::string>& payloads, std::size_t count, std::vector<std::size_t>* record_starts = nullptr)
{
    std::string file(journal::MAGIC, sizeof journal::MAGIC);
    append_u32(file, journal::VERSION);
    for (std::size_t i = 0; i < count; ++i) {
        if (record_starts) record_starts->push_back(file.size());
        append_u32(file, static_cast<std::uint32_t>(payloads[i].size()));
        append_u32(file, journal::crc32(payloads[i].data(), payloads[i].size()));
        file += payloads[i];
    }
    return file;
}

JournalRead read_bytes(const std::string& bytes, bool replay)
{
    return read_journal_bytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), replay);
}

// Flips one byte of record k (chosen from the input) and reads the journal again: every
// sample outside record k is still there, and damage before the last record is reported.
void damage_costs_one_record_only(const std::string& input, const std::vector<std::string>& payloads)
{
    const std::size_t count = payloads.size();
    if (count < 2) return;
    const std::size_t hash = std::hash<std::string>{}(input);
    const std::size_t k = hash % count;
    std::vector<std::size_t> starts;
    std::string damaged = journal_of(payloads, count, &starts);
    const std::size_t record_bytes = 8 + payloads[k].size();
    const std::size_t at = starts[k] + (hash / count) % record_bytes;
    damaged[at] = char(damaged[at] ^ (1 + (hash >> 40) % 255));
    const JournalRead whole = read_bytes(journal_of(payloads, count), false);
    const JournalRead before = read_bytes(journal_of(payloads, k), false);
    const JournalRead through = read_bytes(journal_of(payloads, k + 1), false);
    const JournalRead read = read_bytes(damaged, false);
    const std::size_t in_k = through.content.samples - before.content.samples;
    if (!whole.ok || whole.content.damaged_stretches > 0) return;  // the undamaged run must read whole
    FUZZ_CHECK(read.ok || whole.content.samples == in_k);
    FUZZ_CHECK(read.content.samples + in_k >= whole.content.samples);
    // A flip that leaves the record readable (the checksum itself hit, say) is still damage.
    if (k + 1 < count && read.content.samples < whole.content.samples)
        FUZZ_CHECK(read.content.damaged_stretches > 0 && !describe_damage(read.content).isEmpty());
}

// One input in 32 takes the path a user takes, through files: `--recover`'s streaming
// recovery writes what the in-memory replay writes, byte for byte, and says the same loss.
void whole_way_through_files(const std::string& file, const JournalContent& summary, const std::string& replayed_csv)
{
    const QString path = fuzz::write_input_file(QStringLiteral("run.vjournal"),
                                                reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    const QString csv = path + QStringLiteral(".csv");
    QFile::remove(csv);
    const Recovery recovered = recover_to_csv(path, csv);
    FUZZ_CHECK(recovered.error.isEmpty());
    FUZZ_CHECK(recovered.loss == describe_damage(summary));
    const QByteArray written = fuzz::read_file(csv);
    FUZZ_CHECK(written.size() == static_cast<qsizetype>(replayed_csv.size()) &&
               std::memcmp(written.constData(), replayed_csv.data(), replayed_csv.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const bool whole_file = input.compare(0, sizeof journal::MAGIC, journal::MAGIC, sizeof journal::MAGIC) == 0;
    const std::vector<std::string> payloads = whole_file ? std::vector<std::string>{} : payloads_of(input);
    const std::string file = whole_file ? input : journal_of(payloads, payloads.size());
    const JournalRead summary = read_bytes(file, false);
    const JournalRead replayed = read_bytes(file, true);
    FUZZ_CHECK(summary.ok == replayed.ok);
    if (!summary.ok) {
        FUZZ_CHECK(!summary.error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(summary.content.samples == replayed.content.samples);
    FUZZ_CHECK(summary.content.channel_count() == replayed.content.channel_count());
    FUZZ_CHECK(describe_damage(summary.content).isEmpty() == (summary.content.damaged_stretches == 0));
    damage_costs_one_record_only(input, payloads);
    if (summary.content.channel_count() == 0) return 0;
    std::vector<const ChannelController*> channels;
    for (const auto& [id, c] : replayed.content.channels)
        if (!c->logged_data().empty()) channels.push_back(c.get());
    const std::string csv_text = all_channels_csv_text(channels);
    FUZZ_CHECK(energy::load_all_channels_text(csv_text).ok());
    if (std::hash<std::string>{}(input) % 32 == 0) whole_way_through_files(file, summary.content, csv_text);
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    auto u16 = [](int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    auto u32 = [](std::uint32_t v) {
        std::string s;
        append_u32(s, v);
        return s;
    };
    auto f64 = [](double v) {
        std::string s(8, '\0');
        std::memcpy(s.data(), &v, 8);
        return s;
    };
    auto text = [&](const std::string& t) { return u32(static_cast<std::uint32_t>(t.size())) + t; };
    const std::string start = "R" + f64(1.7e9) + text("2026-12-16T10:00:00.000+01:00") + "T" + u32(0) + text("");
    std::string many;  // every channel number the program can give, then one beyond
    for (int id = 0; id < journal::CHANNEL_LIMIT; ++id) many += "S" + u16(id) + f64(id) + f64(0) + f64(20) + u32(0);
    run(start + many + "\xF0\x0D" + "S" + u16(journal::CHANNEL_LIMIT) + f64(1) + f64(0) + f64(20) + u32(0));
    std::string odd_values = start;  // times out of order, non-finite values, a note of the largest size
    for (double t : {5.0, 1.0, std::nan(""), -1e308, 1e308})
        odd_values += "S" + u16(3) + f64(t) + f64(std::nan("")) + f64(1.0 / 0.0) + u32(0);
    odd_values += "A" + u16(3) + text(std::string(journal::MAX_TEXT, 'x')) + "N" + u16(3) + text("a,\"b\"\n");
    run(odd_values);
}
