// A run journal, read for the recovery offer and replayed into the all-channels CSV, in memory.
// Input that starts with the journal's magic is the file itself (torn records, bad versions, a
// real run's journal); any other input is cut at "\xF0\x0D" (in the target's dictionary) into
// record payloads that get a valid header and checksum, so the entries themselves are what
// varies. Properties: reading never fails differently with and without replay, both count the
// same samples and channels; on one input in 8 the recovered file loads back, and one in 64
// goes through files, where the streaming recovery must write the in-memory replay's bytes and
// report the same loss; and for a journal of whole records, damage at a place the input
// chooses (bytes flipped, cut off, repeated or put in) never costs the samples of a record it
// did not touch, and a run that lost samples is never shown as whole.
#include <algorithm>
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
    std::string file = journal::file_header().toStdString();
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (payloads[i].empty()) continue;  // the writer never makes an empty record
        if (record_starts) record_starts->push_back(file.size());
        file += journal::record_of(sequence++, QByteArrayView(payloads[i].data(), qsizetype(payloads[i].size()))).toStdString();
    }
    return file;
}

// The payloads of a journal file that is nothing but whole records (a real run's journal), or
// nothing when any record is damaged.
std::optional<std::vector<std::string>> records_of(const std::string& file)
{
    std::vector<std::string> payloads;
    const std::size_t head = journal::RECORD_HEAD;
    std::size_t at = journal::HEADER_SIZE;
    if (file.size() < at || journal::u32_at(file.data() + 8) != journal::VERSION) return std::nullopt;
    while (at < file.size()) {
        journal::RecordHead h;
        if (file.size() - at < head || !journal::read_record_head(file.data() + at, &h)) return std::nullopt;
        if (h.length > file.size() - at - head || journal::crc32(file.data() + at + head, h.length) != h.payload_crc) return std::nullopt;
        payloads.push_back(file.substr(at + head, h.length));
        at += head + h.length;
    }
    return payloads;
}

JournalRead read_bytes(const std::string& bytes, bool replay)
{
    return read_journal_bytes(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), replay);
}

enum class Damage { Flip, Cut, Repeat, Insert };

// One kind of damage at a place the input chooses (its hash), inside the records.
struct DamagePlan {
    Damage kind;
    std::size_t at;      // the byte flipped, the first byte cut off, where bytes are put in
    std::size_t length;  // bytes repeated (those before `at`) or put in
    std::uint8_t mask;   // the flip's bits, and the bytes put in
};

DamagePlan plan_damage(std::size_t hash, std::size_t first, std::size_t size)
{
    const auto kind = static_cast<Damage>(hash % 4);
    const bool changes_a_byte = kind == Damage::Flip || kind == Damage::Cut;  // bytes may also go in after the last
    DamagePlan plan{kind, first + (hash / 4) % (size - first + (changes_a_byte ? 0 : 1)), 0, std::uint8_t(1 + (hash >> 40) % 255)};
    if (kind == Damage::Cut && plan.at == first) plan.at = size - 1;  // a journal cut to its header holds no run
    if (kind == Damage::Repeat && plan.at == first) plan.at = size;     // nothing before it to repeat
    if (kind == Damage::Repeat) plan.length = 1 + (hash >> 48) % (plan.at - first);
    if (kind == Damage::Insert) plan.length = 1 + (hash >> 48) % 64;
    return plan;
}

std::string damaged_copy(std::string file, const DamagePlan& d)
{
    switch (d.kind) {
    case Damage::Flip: file[d.at] = char(file[d.at] ^ d.mask); break;
    case Damage::Cut: file.resize(d.at); break;
    case Damage::Repeat: file.insert(d.at, file.substr(d.at - d.length, d.length)); break;
    case Damage::Insert: file.insert(d.at, std::string(d.length, char(d.mask))); break;
    }
    return file;
}

// The records whose bytes the damage changes or removes: [first, last).
std::pair<std::size_t, std::size_t> touched_records(const DamagePlan& d, const std::vector<std::size_t>& starts, std::size_t size)
{
    const auto end_of = [&](std::size_t k) { return k + 1 < starts.size() ? starts[k + 1] : size; };
    std::size_t k = 0;
    while (k < starts.size() && end_of(k) <= d.at) ++k;  // the record holding the byte at `at`
    if (d.kind == Damage::Cut) return {k, starts.size()};
    // Bytes put in where a record starts leave every record whole.
    if (d.kind != Damage::Flip && (k == starts.size() || starts[k] == d.at)) return {k, k};
    return {k, k + 1};
}

// Damages a journal of valid records (flipped, cut, repeated or inserted bytes) and reads it
// again: every sample of a record the damage did not touch is still there, and a run that
// lost samples is never presented as whole (the damage is reported, or the run shows as cut
// short).
void damage_costs_only_what_it_touches(const std::string& input, const std::vector<std::string>& payloads, const JournalRead& whole)
{
    const std::size_t count = payloads.size();
    if (count == 0 || !whole.ok || whole.content.damaged() || whole.content.torn) return;
    std::vector<std::size_t> starts;
    const std::string file = journal_of(payloads, count, &starts);
    const DamagePlan plan = plan_damage(std::hash<std::string>{}(input), journal::HEADER_SIZE, file.size());
    const auto [first_touched, after_touched] = touched_records(plan, starts, file.size());
    const JournalRead before = read_bytes(journal_of(payloads, first_touched), false);
    const JournalRead through = read_bytes(journal_of(payloads, after_touched), false);
    const JournalRead read = read_bytes(damaged_copy(file, plan), false);
    const std::size_t untouched = before.content.samples + (whole.content.samples - through.content.samples);
    if (untouched > 0) FUZZ_CHECK(read.ok);
    FUZZ_CHECK(read.content.samples >= untouched);
    const bool lost = read.content.samples < whole.content.samples;
    const bool shown_whole = !read.content.damaged() && !read.content.torn && read.content.finished;
    // A run that had finished before the damage (and went on) is no run the program writes.
    if (lost && !before.content.finished) FUZZ_CHECK(!shown_whole);
    FUZZ_CHECK(describe_damage(read.content).isEmpty() == !read.content.damaged());
}

// Damage the disk does to whole records: a record zeroed, repeated, two swapped, the last one
// flipped but whole, the header hit. Zeros and a flipped last record are said as damage (not
// taken for an empty record or a torn end); a repeat and a swap cost nothing and are put
// right; a damaged header costs no record.
void whole_record_damage(const std::string& input, const std::vector<std::string>& payloads)
{
    std::vector<std::size_t> starts;
    const std::string file = journal_of(payloads, payloads.size(), &starts);
    const JournalRead whole = read_bytes(file, false);
    if (starts.empty() || !whole.ok || whole.content.damaged() || whole.content.torn || whole.content.samples == 0) return;
    const std::size_t n = starts.size(), hash = std::hash<std::string>{}(input) >> 8;
    const auto end_of = [&](std::size_t k) { return k + 1 < n ? starts[k + 1] : file.size(); };
    const std::size_t k = hash % n;
    std::string damaged = file;
    switch ((hash >> 16) % 5) {
    case 0: {  // zeroed
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(starts[k]), damaged.begin() + static_cast<std::ptrdiff_t>(end_of(k)), '\0');
        const JournalRead read = read_bytes(damaged, false);
        FUZZ_CHECK(!read.ok || read.content.damaged());
        return;
    }
    case 1: {  // repeated
        damaged.insert(end_of(k), file.substr(starts[k], end_of(k) - starts[k]));
        const JournalRead read = read_bytes(damaged, false);
        FUZZ_CHECK(read.ok && read.content.samples == whole.content.samples && !read.content.damaged());
        FUZZ_CHECK(read.content.repeated_records == 1);
        return;
    }
    case 2: {  // two swapped
        if (k + 1 >= n) return;
        damaged = file.substr(0, starts[k]) + file.substr(starts[k + 1], end_of(k + 1) - starts[k + 1]) +
                  file.substr(starts[k], end_of(k) - starts[k]) + file.substr(end_of(k + 1));
        const JournalRead read = read_bytes(damaged, false);
        FUZZ_CHECK(read.ok && read.content.samples == whole.content.samples && !read.content.damaged());
        FUZZ_CHECK(read.content.reordered_records == 1 && read.content.last_time == whole.content.last_time);
        return;
    }
    case 3: {  // the last record flipped, still whole
        const std::size_t at = starts[n - 1] + (hash >> 24) % (file.size() - starts[n - 1]);
        damaged[at] = char(damaged[at] ^ (1 << ((hash >> 40) % 8)));
        const JournalRead read = read_bytes(damaged, false);
        FUZZ_CHECK(!read.ok || (read.content.damaged() && !read.content.torn));
        return;
    }
    default: {  // the header hit
        const std::size_t at = (hash >> 24) % journal::HEADER_SIZE;
        damaged[at] = char(damaged[at] ^ (1 << ((hash >> 40) % 8)));
        const JournalRead read = read_bytes(damaged, false);
        FUZZ_CHECK(read.ok && read.content.samples == whole.content.samples);
        FUZZ_CHECK(read.content.damaged() == (damaged.compare(0, journal::HEADER_SIZE, file, 0, journal::HEADER_SIZE) != 0 &&
                                              journal::u32_at(damaged.data() + 8) != journal::FIRST_VERSION));
        return;
    }
    }
}

// One input in 64 takes the path a user takes, through files: `--recover`'s streaming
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
    // A file of whole records (a real journal) is damaged like one made of the input's records.
    std::vector<std::string> payloads = whole_file ? records_of(input).value_or(std::vector<std::string>{}) : payloads_of(input);
    // The writer never makes an empty record: record k is payload k.
    payloads.erase(std::remove_if(payloads.begin(), payloads.end(), [](const std::string& p) { return p.empty(); }), payloads.end());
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
    FUZZ_CHECK(describe_damage(summary.content).isEmpty() == !summary.content.damaged());
    damage_costs_only_what_it_touches(input, payloads, summary);
    whole_record_damage(input, payloads);
    // The export and the CSV reader have targets of their own: here one input in 8 checks that
    // the recovered run loads back, one in 64 takes it through files.
    const std::size_t pick = std::hash<std::string>{}(input) >> 32;
    if (summary.content.channel_count() == 0 || pick % 8 != 0) return 0;
    std::vector<const ChannelController*> channels;
    for (const auto& [id, c] : replayed.content.channels)
        if (!c->logged_data().empty()) channels.push_back(c.get());
    const std::string csv_text = all_channels_csv_text(channels);
    FUZZ_CHECK(energy::load_all_channels_text(csv_text).ok());
    if (pick % 64 == 0) whole_way_through_files(file, summary.content, csv_text);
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
