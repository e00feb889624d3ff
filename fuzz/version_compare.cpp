// Version comparison against a slow, obvious reference written here: each part padded with
// zeros to the same length and compared as text. The input is "remote\nlocal".
#include <QString>
#include <QStringList>

#include "fuzz_support.h"
#include "updates/version_compare.h"

using namespace vorin;

namespace {

bool ascii_space(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

// A part as (negative, digits without leading zeros); false when it is not an integer.
// Walks indices, so a long part costs its length, not its length squared.
bool reference_part(const QString& part, bool& negative, QString& digits)
{
    qsizetype from = 0, to = part.size();
    while (from < to && ascii_space(part[from])) ++from;
    while (to > from && ascii_space(part[to - 1])) --to;
    negative = false;
    // At most one sign is taken: in "+-1" the second sign fails the digit test below, so the part
    // is refused.
    if (from < to && (part[from] == u'+' || part[from] == u'-')) {
        negative = part[from] == u'-';
        ++from;
    }
    // Nothing left means an empty part, blanks only or a lone sign, so "1..2" fails here.
    if (from == to) return false;
    for (qsizetype i = from; i < to; ++i)
        if (part[i] < u'0' || part[i] > u'9') return false;
    while (to - from > 1 && part[from] == u'0') ++from;
    digits = part.mid(from, to - from);
    // Minus zero is zero: left negative, it would rank below 0 in reference_compare, which looks
    // at the signs first.
    if (digits == u"0") negative = false;
    return true;
}

// Equal widths make text order the same as number order: 7 against 10 becomes "07" against "10".
// Two negatives rank the other way round, so -2 against -10 gives -1 from the text and 1 after the
// flip.
int reference_compare(bool neg_a, QString a, bool neg_b, QString b)
{
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    const qsizetype width = std::max(a.size(), b.size());
    a = a.rightJustified(width, u'0');
    b = b.rightJustified(width, u'0');
    const int c = a < b ? -1 : (a > b ? 1 : 0);
    return neg_a ? -c : c;
}

struct Parts {
    std::vector<std::pair<bool, QString>> values;
};

Parts reference_parse(const QString& text)
{
    Parts p;
    for (const QString& raw : text.trimmed().split(u'.')) {
        bool negative = false;
        QString digits;
        // One bad part turns the whole version into 0.0.0, not just that part, so "1e999" is not
        // newer than 0.6.15.
        if (!reference_part(raw, negative, digits)) return {{{false, "0"}, {false, "0"}, {false, "0"}}};
        p.values.emplace_back(negative, digits);
    }
    return p;
}

bool reference_newer(const QString& remote, const QString& local)
{
    const Parts r = reference_parse(remote), l = reference_parse(local);
    for (std::size_t i = 0; i < std::min(r.values.size(), l.values.size()); ++i) {
        const int c = reference_compare(r.values[i].first, r.values[i].second, l.values[i].first, l.values[i].second);
        if (c != 0) return c > 0;
    }
    return r.values.size() > l.values.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = text.indexOf(u'\n');
    const QString remote = split < 0 ? text : text.left(split);
    const QString local = split < 0 ? QStringLiteral("0.6.15") : text.mid(split + 1);
    FUZZ_CHECK(is_newer_version(remote, local) == reference_newer(remote, local));
    FUZZ_CHECK(!(is_newer_version(remote, local) && is_newer_version(local, remote)));
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run(std::string(50u << 20, '9') + "\n0.6.15");
    run("1e999\n0.6.15");
    run("-0.0.1\n0.-0.1");
    run("0.6.15.0\n0.6.15");
    // Spaces and leading zeros drop out, so this is 7.7 against 7.6 and newer.
    run(" 7 .007\n7.6");
}
