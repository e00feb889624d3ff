/*
 * Splits version texts at the dots and compares them part by part as decimal strings, so a long
 * number cannot overflow an integer type. is_newer_version() parses both sides, and the first
 * unequal pair decides. The comparison relies on the canonical form made while parsing: no leading
 * zeros, no plus sign, no negative zero.
 */
#include "version_compare.h"

#include <QRegularExpression>

namespace vorin {
namespace {

// An integer of any size: optional sign, digits, blanks around it.
bool canonical_integer(const QString& part, QString& out)
{
    // The zeros before the group are skipped, but the group needs one digit, so "007" gives "7"
    // and "000" still gives "0".
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?)0*([0-9]+)\\s*$"));
    const auto match = pattern.match(part);
    if (!match.hasMatch()) return false;
    QString digits = match.captured(2);
    while (digits.size() > 1 && digits.front() == u'0') digits.remove(0, 1);
    out = (match.captured(1) == u"-" && digits != u"0" ? QStringLiteral("-") : QString()) + digits;
    return true;
}

// −1, 0, 1 as a < b, a = b, a > b for canonical integers.
int compare_integers(const QString& a, const QString& b)
{
    const bool neg_a = a.startsWith(u'-'), neg_b = b.startsWith(u'-');
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    const int sign = neg_a ? -1 : 1;
    // Without leading zeros the longer number has the larger magnitude, so 15 beats 9; for
    // negatives `sign` turns this round, so -12 is below -5.
    if (a.size() != b.size()) return a.size() < b.size() ? -sign : sign;
    const int c = QString::compare(a, b);
    return c == 0 ? 0 : (c < 0 ? -sign : sign);
}

}  // namespace

QStringList _parse_version(const QString& text)
{
    QStringList parts;
    for (const QString& raw : text.trimmed().split(u'.')) {
        QString value;
        // One bad part discards the whole text: "1.2.beta" becomes 0, 0, 0 and is not newer than
        // 0.6.15.
        if (!canonical_integer(raw, value)) return {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
        parts << value;
    }
    return parts;
}

bool is_newer_version(const QString& remote, const QString& local)
{
    const QStringList r = _parse_version(remote);
    const QStringList l = _parse_version(local);
    for (qsizetype i = 0; i < std::min(r.size(), l.size()); ++i) {
        const int c = compare_integers(r[i], l[i]);
        if (c != 0) return c > 0;
    }
    // All shared parts are equal here, so "1.2.0" is newer than "1.2", but not the reverse.
    return r.size() > l.size();
}

}  // namespace vorin
