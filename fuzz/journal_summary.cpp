// The summary kept beside a journal ("….vjournal.summary"), which the recovery offer believes
// instead of reading the journal. Properties: any text is refused or says a journal of the
// size it names holds samples, in channels the program can number; and a summary the program
// writes of any content (times of any value, a start or none, any channels) reads back the same.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "recording/journal_format.h"
#include "recording/journal_reader.h"

using namespace vorin;

namespace {

// Takes bytes off the front of the input as the pieces of a summary.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() { return size ? (--size, *data++) : 0; }
    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
    }
    double number()
    {
        const std::uint64_t bits = u64();
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

JournalContent made_from(Bytes in)
{
    JournalContent c;
    c.good_end = static_cast<qint64>(in.u64() >> 1);
    c.start_epoch = in.number();
    // A start as the journal holds it: a date and time of years 1970 to 9999 with its offset.
    if (in.byte() & 1) c.start = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(in.u64() % 253402300800000ULL), Qt::OffsetFromUTC, (in.byte() % 57 - 28) * 900);
    c.samples = 1 + in.u64() % (std::uint64_t{1} << 62);
    c.first_time = in.number();
    c.last_time = in.number();
    const std::uint8_t flags = in.byte();
    c.saved = flags & 1;
    c.finished = flags & 2;
    c.torn = flags & 4;
    for (int n = in.byte() % 8; n > 0; --n) c.channel_ids[(in.byte() << 8 | in.byte()) % journal::CHANNEL_LIMIT] = true;
    return c;
}

// Equal values (a zero keeps no sign in the text), or both no number.
bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<JournalContent> read = read_journal_summary_text(text, 4096)) {
        FUZZ_CHECK(read->good_end == 4096 && read->samples > 0);
        for (const auto& [id, present] : read->channel_ids) FUZZ_CHECK(id >= 0 && id < journal::CHANNEL_LIMIT);
    }
    const JournalContent made = made_from(Bytes{data, size});
    const std::optional<JournalContent> back = read_journal_summary_text(journal_summary_text(made), made.good_end);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->samples == made.samples && back->saved == made.saved && back->finished == made.finished && back->torn == made.torn);
    FUZZ_CHECK(same_number(back->start_epoch, made.start_epoch) && same_number(back->first_time, made.first_time) &&
               same_number(back->last_time, made.last_time));
    FUZZ_CHECK(back->start == made.start && back->start.isValid() == made.start.isValid());
    FUZZ_CHECK(back->channel_ids == made.channel_ids);
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run("size=4096\nstart_epoch=nan\nstart=\nsamples=18446744073709551615\nfirst=-inf\nlast=1e308\nsaved=1\nfinished=1\ntorn=0\n"
        "channels=0,1,399\n");
    run("size=4096\nstart_epoch=1\nstart=x\nsamples=1\nfirst=0\nlast=0\nsaved=0\nfinished=0\ntorn=0\nchannels=400\n");
    run("size=4096\nsamples=1\n" + std::string(70000, '='));
}
