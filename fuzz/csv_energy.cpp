// An all-channels CSV file, loaded and analysed as the Energy Analysis window and
// vorin-energy do, from memory. Properties: the text read in blocks that end anywhere gives
// the same result as read at once; every loaded series has equal-length columns; the analysis
// never throws, and every energy curve is as long as the block's time base.
#include <cstring>

#include "analysis/data_sources.h"
#include "analysis/energy_analysis.h"
#include "analysis/results_file.h"
#include "fuzz_support.h"

using namespace vorin::energy;

namespace {

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same(const LoadResult& a, const LoadResult& b)
{
    if (a.failure != b.failure || a.message != b.message || a.data.keys() != b.data.keys()) return false;
    for (const auto& [key, series] : a.data.items()) {
        const Series* other = b.data.find(key);
        if (!other || !same_bits(series.time, other->time) || !same_bits(series.temp, other->temp)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const LoadResult loaded = load_all_channels_text(text);
    FUZZ_CHECK(same(loaded, load_all_channels_text(text, 1 + size % 61)));
    if (!loaded.ok()) return 0;
    for (const auto& [key, series] : loaded.data.items()) FUZZ_CHECK(series.time.size() == series.temp.size());
    const double end = latest_time(loaded.data).value_or(0.0);
    for (const DataMap& d : {loaded.data, _slice_to_window(loaded.data, 0.0, end)}) {
        const AnalysisResult result = analyze(d, 10.0, 0.04, {0.0, 100.0});
        for (const PlotRecord& p : result.plots) FUZZ_CHECK(p.y.size() == p.x().size());
        if (!result.is_error() && !result.plots.empty()) FUZZ_CHECK(!results_file_content(result).empty());
    }
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    const std::string header = "BlockRef00_Timestamp (s),BlockRef00_Temp (C),A1_Timestamp (s),A1_Temp (C)\r\n";
    run(header + "0,20,0,20\r\n1e999,20,1,1e999\r\n2,-1e999,1e999,21\r\n3,20,3,22\r\n");
    run(header + "0,20,0,20\r\nnan,20,nan,25\r\n1,inf,1,-inf\r\n");
    std::string wide;
    for (int c = 0; c < 5000; ++c) wide += "C" + std::to_string(c) + "_Timestamp (s),C" + std::to_string(c) + "_Temp (C),";
    run(wide + "\r\n0,20\r\n" + std::string(2000000, '\n'));
    run(header + std::string(50u << 20, '9') + ",20,0,20\r\n");
    run(header + std::string((64u << 20) + 1, '9') + ",20,0,20\r\n");  // longer than a record may be
}
