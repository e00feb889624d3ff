// The calibration cache file: read whatever is on disk, then store one more tag. Properties:
// an upsert keeps every entry it read, unchanged and in place, and adds the new one; when it
// refuses (a file it could not read completely), the file is left exactly as it was.
#include "channels/calibration_cache.h"
#include "fuzz_files.h"

using namespace vorin;
using vorin::fuzz::read_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = vorin::fuzz::write_input_file(QStringLiteral("calibration_cache.csv"), data, size);
    const QByteArray before = read_file(path);
    const CalibrationDiskCache cache(path, [](const QString&) {});
    const CacheEntries read = cache.load_disk_cache();
    const QString new_tag = QStringLiteral("FUZZ-NEW-TAG");
    const Json record = {{"tagType", "highRange"}, {"slope", 0.5}, {"intercept", -1}};
    if (!cache.save_to_disk_cache(new_tag, record)) {
        FUZZ_CHECK(read_file(path) == before);
        return 0;
    }
    const CacheEntries after = cache.load_disk_cache();
    std::size_t place = 0;
    for (const auto& [tag, json] : read.items()) {
        const Json* kept = after.find(tag);
        if (tag == new_tag) continue;
        FUZZ_CHECK(kept != nullptr);
        FUZZ_CHECK(*kept == json);
        FUZZ_CHECK(after.items()[place].first == tag);  // same order
        ++place;
    }
    FUZZ_CHECK(after.find(new_tag) && *after.find(new_tag) == record);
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
