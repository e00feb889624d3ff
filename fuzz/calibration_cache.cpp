// The calibration cache file: read whatever it holds, then store one more tag, in memory.
// Properties: an upsert keeps every entry it read, unchanged and in place, and adds the new
// one; what is written reads back as the same entries and is written again the same, byte for
// byte; a byte damaged in one line of it costs that line's entry only. One input in 256
// goes through the file as the program does: when the cache refuses (a file it could not read
// completely), the file is left exactly as it was.
#include <algorithm>

#include "channels/calibration_cache.h"
#include "fuzz_files.h"
#include "common/json.h"

using namespace vorin;
using vorin::fuzz::read_file;

namespace {

const QString NEW_TAG = QStringLiteral("FUZZ-NEW-TAG");
const Json& new_record()
{
    static const Json record = {{"tagType", "highRange"}, {"slope", 0.5}, {"intercept", -1}};
    return record;
}

// `after` holds every entry of `before` (but the new tag), unchanged and in the same order.
void keeps_every_entry(const CacheEntries& before, const CacheEntries& after)
{
    std::size_t place = 0;
    for (const auto& [tag, json] : before.items()) {
        if (tag == NEW_TAG) continue;
        const Json* kept = after.find(tag);
        FUZZ_CHECK(kept != nullptr);
        FUZZ_CHECK(*kept == json);
        while (place < after.items().size() && after.items()[place].first == NEW_TAG) ++place;
        FUZZ_CHECK(place < after.items().size() && after.items()[place].first == tag);  // same order
        ++place;
    }
}

void through_the_file(const std::uint8_t* data, std::size_t size)
{
    const QString path = vorin::fuzz::write_input_file(QStringLiteral("calibration_cache.csv"), data, size);
    const QByteArray before = read_file(path);
    const CalibrationDiskCache cache(path, [](const QString&) {});
    const CacheEntries read = cache.load_disk_cache();
    if (!cache.save_to_disk_cache(NEW_TAG, new_record())) {
        FUZZ_CHECK(read_file(path) == before);
        return;
    }
    const CacheEntries after = cache.load_disk_cache();
    keeps_every_entry(read, after);
    FUZZ_CHECK(after.find(NEW_TAG) && *after.find(NEW_TAG) == new_record());
}

// Flips a byte (where the input says) in one entry's line of `text`, the cache the program
// wrote of `entries`: every entry on the other lines reads back unchanged. (A damaged line that
// still reads as an entry may stand for its tag, as a later line always does.) The lines read
// are the damaged one with two after it and one before: a damaged quote would show there by
// taking the next line.
void damage_costs_one_line(std::size_t hash, const CacheEntries& entries, const std::string& text)
{
    if (entries.items().empty()) return;
    std::vector<std::size_t> starts{0};  // where each line starts; line 0 is the header
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    starts.push_back(text.size());
    const std::size_t lines = starts.size() - 1;
    const std::size_t at = starts[1] + hash % (text.size() - starts[1]);
    const std::size_t line = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    // A line break flipped away joins the next line to this one.
    const std::size_t last = text[at] == '\n' && line + 1 < lines ? line + 1 : line;
    const std::size_t from = std::max<std::size_t>(1, line - 1), to = std::min(lines, last + 3);
    const auto piece = [&](std::size_t a, std::size_t b) { return text.substr(starts[a], starts[b] - starts[a]); };
    std::string damaged = piece(0, 1) + piece(from, to);
    const std::size_t at_in_damaged = starts[1] + (at - starts[from]);
    damaged[at_in_damaged] = char(damaged[at_in_damaged] ^ (1 + (hash >> 40) % 255));
    const CacheText alone = read_cache_text(piece(0, 1) + damaged.substr(starts[1] + starts[line] - starts[from], starts[last + 1] - starts[line]));
    const CacheText read = read_cache_text(damaged);
    FUZZ_CHECK(read.complete);
    for (std::size_t i = from - 1; i + 1 < to; ++i) {
        const auto& [tag, json] = entries.items()[i];
        if ((i + 1 >= line && i + 1 <= last) || alone.entries.find(tag)) continue;
        const Json* kept = read.entries.find(tag);
        FUZZ_CHECK(kept && *kept == json);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (std::hash<std::string_view>{}(input) % 256 == 0) through_the_file(data, size);
    CacheText read = read_cache_text(input);
    if (!read.complete) return 0;
    const CacheEntries before = read.entries;
    read.entries.set(NEW_TAG, new_record());
    const std::string written = cache_text(read.entries);
    const CacheText back = read_cache_text(written);
    FUZZ_CHECK(back.complete && back.entries.size() == read.entries.size());
    keeps_every_entry(before, back.entries);
    FUZZ_CHECK(back.entries.find(NEW_TAG) && *back.entries.find(NEW_TAG) == new_record());
    FUZZ_CHECK(cache_text(back.entries) == written);
    damage_costs_one_line(std::hash<std::string_view>{}(input) / 64, read.entries, written);
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    const std::string header = "tag_id,json_data\r\n";
    run(header + "A,\"{\"\"slope\"\":1e999,\"\"intercept\"\":0}\"\r\nB,\"{\"\"slope\"\":1,\"\"intercept\"\":2}\"\r\n");
    run(header + "A,\"" + deep_nesting(1000000) + "\"\r\n");
    run("\xEF\xBB\xBF" + header + "C,\"{\"\"k0\"\":1}\"\r\n");
    run(header + std::string(50u << 20, 'x') + ",\"{}\"\r\n");
    run("tag,record\r\nA,\"{}\"\r\n");
}
