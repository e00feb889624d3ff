// What "Save All" writes is what the Energy Analysis and Open Run read back. Channels made from
// the input (names of any characters, numbers chosen from NaN, ±inf, −0, 1e±300 and any bits,
// any number of rows) are written as the all-channels CSV; the loader gives every channel its
// rows with exactly the numbers the file says (times to 6 decimals, temperatures to 4), and on
// one input in 64 Open Run reads the file into channels holding the same rows. Channels whose
// names read as one key are left out: the file keeps the rightmost of them, by design.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "analysis/data_sources.h"
#include "app/opened_run.h"
#include "common/constants.h"
#include "fuzz_files.h"
#include "recording/all_channels_export.h"

using namespace vorin;

namespace {

// Takes bytes off the front of the input as the pieces of a run.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    int long_numbers = 0;
    std::uint8_t byte() { return size ? (--size, *data++) : 0; }
    QString text(std::size_t longest)
    {
        const std::size_t n = std::min<std::size_t>(byte() % (longest + 1), size);
        const QString t = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
        data += n;
        size -= n;
        return t;
    }
    double number()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        static const double special[] = {std::nan(""), inf, -inf, -0.0, 0.0, 1e300, -1e300, 1e-300, -1e-300,
                                         0.00005, -0.00005, 0.0000005, 2.5, 1099511.62777, 1e15, 1e308};
        // Any bits on one pick in thirty-two: half of those are hundreds of digits long when
        // written with fixed decimals, and a run made mostly of them spends the search on
        // scanning long rows.
        const std::uint8_t pick = byte();
        if (pick < 2 * std::size(special)) return bounded(special[pick % std::size(special)]);
        if (pick < 248) return (pick - 128) * 0.37 + byte() * 0.001;
        double v = 0;
        std::uint8_t raw[8] = {};
        for (auto& b : raw) b = byte();
        std::memcpy(&v, raw, sizeof v);
        return bounded(v);
    }
    // At most eight numbers of more than 16 digits in a run, later ones cut below 1e12: each
    // is hundreds of characters in every pass over the file, and a run made of them spends the
    // search on scanning digits. Eight reach every column of several channels.
    double bounded(double v)
    {
        if (!std::isfinite(v) || std::fabs(v) < 1e16 || ++long_numbers <= 8) return v;
        return std::fmod(v, 1e12);
    }
};

// The number a cell written with `decimals` decimals reads back as.
double as_written(double value, int decimals)
{
    if (!std::isfinite(value)) return value;
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
    double back = 0;
    std::from_chars(buffer, end, back);
    return back;
}

bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

struct MadeRun {
    std::unique_ptr<vorin::Run> host = vorin::Run::saved();  // a saved run's host: nothing is fetched
    std::vector<std::unique_ptr<ChannelController>> channels;
};

void make_run(MadeRun& run, Bytes in)
{
    static const int ids[] = {0, 1, 5, 23, 100, 101, 200, 223};
    std::map<int, bool> used;
    for (int n = 1 + in.byte() % 6; n > 0; --n) {
        const int id = ids[in.byte() % std::size(ids)];
        if (used[id]) continue;
        used[id] = true;
        auto c = std::make_unique<ChannelController>(id, *run.host);
        c->set_channel_name(in.text(40));
        if (in.byte() & 1) c->restore_current_tag(in.text(12));
        ChannelLog& log = c->logged_data();
        const int some = in.byte() % 64, times = 1 + in.byte() % 4;
        for (int rows = some * times; rows > 0 && in.size > 0; --rows) {
            const double time = in.number();
            log.append(time, 0.0, in.number(), QString());
            if (in.byte() % 8 == 0) log.annotate_last(in.text(20));
        }
        run.channels.push_back(std::move(c));
    }
}

std::vector<const ChannelController*> channels_of(const MadeRun& run)
{
    std::vector<const ChannelController*> out;
    for (const auto& c : run.channels) out.push_back(c.get());
    return out;
}

// The rows of `log` read back as the file says them.
bool reads_back(const ChannelLog& log, const std::vector<double>& time, const std::vector<double>& temp)
{
    if (time.size() != log.size() || temp.size() != log.size()) return false;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (!same_number(time[i], as_written(log.time(i), 6)) || !same_number(temp[i], as_written(log.temperature(i), 4))) return false;
    return true;
}

// Open Run numbers the loader's channels in the file's column order (the plate's): block
// references from 100, wells from 0.
void open_run_reads_the_same(const std::string& text, const energy::LoadResult& loaded)
{
    const QString path = fuzz::write_input_file(QStringLiteral("run.csv"), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const OpenedRun opened = open_run_file(path, {}, nullptr);
    FUZZ_CHECK(opened.error.isEmpty() == loaded.ok());
    if (!loaded.ok()) return;
    const ChannelTable& channels = opened.run->channels();
    FUZZ_CHECK(channels.size() == loaded.data.items().size());
    int well = 0, reference = BLOCK_REF_CHANNEL_BASE;
    for (const QString& key : loaded.column_order) {
        const energy::Series* found = loaded.data.find(key);
        if (!found) continue;  // a key without a row is no channel
        const energy::Series& series = *found;
        const ChannelController* channel = channels.controller(key.startsWith(QLatin1String("BlockRef")) ? reference++ : well++);
        FUZZ_CHECK(channel != nullptr);
        const ChannelLog& log = channel->logged_data();
        FUZZ_CHECK(log.size() == series.time.size());
        for (std::size_t i = 0; i < log.size(); ++i)
            FUZZ_CHECK(same_number(log.time(i), series.time[i]) && same_number(log.temperature(i), series.temp[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MadeRun run;
    make_run(run, Bytes{data, size});
    const std::string text = all_channels_csv_text(channels_of(run));
    const energy::LoadResult loaded = energy::load_all_channels_text(text);
    std::map<QString, int> channels_per_key;
    for (const auto& c : run.channels) ++channels_per_key[energy::_display_name_to_key(c->get_display_name())];
    bool any_rows = false;
    for (const auto& c : run.channels) {
        const QString key = energy::_display_name_to_key(c->get_display_name());
        if (channels_per_key[key] > 1) continue;
        const ChannelLog& log = c->logged_data();
        any_rows = any_rows || !log.empty();
        const energy::Series* series = loaded.data.find(key);
        FUZZ_CHECK(log.empty() ? series == nullptr : series != nullptr && reads_back(log, series->time, series->temp));
    }
    if (any_rows) FUZZ_CHECK(loaded.ok());
    // Open Run's path (a file, the channels a viewer holds) costs as much as the rest twice over.
    if (std::hash<std::string>{}(text) % 64 == 0) open_run_reads_the_same(text, loaded);
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    // Two wells of many rows, one of them named with a quote, a comma and a line break.
    std::string two_wells = std::string{char(2), char(0)} + char(9) + "A\"1,\nx" + char(0) + char(255) + char(4);
    for (int i = 0; i < 255 * 4; ++i) two_wells += std::string{char(64 + i % 60), char(64), char(70 + i % 50), char(1)};
    run(two_wells + char(1) + char(0) + char(100) + char(2) + char(255) + char(3) + std::string(4000, char(3)));
}
