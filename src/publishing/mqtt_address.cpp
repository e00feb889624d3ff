#include "publishing/mqtt_address.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace vorin::publishing {
namespace {

// MQTT keeps + and # for subscription filters and forbids NUL, so a topic to publish on can hold
// none of them.
bool has_wildcard_or_nul(const QString& text)
{
    return text.contains(u'+') || text.contains(u'#') || text.contains(QChar(0));
}

// Characters a broker refuses in a topic ("malformed UTF-8") or that no name should carry:
// control characters, non-characters and halves of a surrogate pair.
bool is_refused_char(char32_t c)
{
    // The mask catches the last two code points of every plane at once: 0x1FFFE and 0x1FFFF both
    // give 0xFFFE.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE ||
           (c >= 0xD800 && c <= 0xDFFF);
}

// Each character as a code point; an unpaired surrogate stays a surrogate (and is refused).
template <typename Fn>
void for_each_code_point(const QString& text, Fn&& fn)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // `fn` gets the position and length in UTF-16 units, so a caller can copy the original
        // text of a pair (length 2) unchanged.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            fn(QChar::surrogateToUcs4(c, text[i + 1]), i, 2);
            ++i;
        } else {
            fn(char32_t(c.unicode()), i, 1);
        }
    }
}

bool has_refused_char(const QString& text)
{
    bool refused = false;
    for_each_code_point(text, [&](char32_t c, qsizetype, int) { refused = refused || is_refused_char(c); });
    return refused;
}

}  // namespace

Result<MqttAddress> parse_mqtt_address(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"mqtt" && scheme != u"mqtts"))
        return Result<MqttAddress>::failed(
            QStringLiteral("The address must look like mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX."));
    if (!url.password().isEmpty())
        return Result<MqttAddress>::failed(
            QStringLiteral("Give the password in VORIN_MQTT_PASSWORD or in the dialog, not in the address."));
    MqttAddress address;
    address.tls = scheme == u"mqtts";
    address.host = url.host();
    address.user = url.userName();
    if (address.host.isEmpty()) return Result<MqttAddress>::failed(QStringLiteral("The address has no host."));
    // The scheme decides the default port, which applies only when the address names none.
    address.port = url.port(address.tls ? MQTTS_PORT : MQTT_PORT);
    // "#" starts a URL's fragment; in a topic it is the wildcard the user meant.
    if (url.hasFragment()) return Result<MqttAddress>::failed(QStringLiteral("The topic prefix may not contain +, # or empty levels."));
    if (url.hasQuery()) return Result<MqttAddress>::failed(QStringLiteral("The address takes no query."));
    // Decoding comes before the checks, so an escaped wildcard is caught too: "/lab%23" becomes
    // "lab#" and is refused. Slashes at the ends are then dropped ("/lab/" gives "lab"), but an
    // empty level in the middle stays for the check to refuse.
    QString prefix = url.path(QUrl::FullyDecoded);  // "%01" is the character the broker would get
    while (prefix.startsWith(u'/')) prefix.remove(0, 1);
    while (prefix.endsWith(u'/')) prefix.chop(1);
    address.prefix = prefix;
    if (const QString why = check_mqtt_address(address); !why.isEmpty()) return Result<MqttAddress>::failed(why);
    return Result<MqttAddress>::done(address);
}

// An empty prefix passes: topics then start at the device's level.
QString check_mqtt_address(const MqttAddress& address)
{
    const QString& host = address.host;
    if (host.trimmed().isEmpty()) return QStringLiteral("The address has no host.");
    if (host.contains(u'/') || host.contains(u'@') || host.contains(u' ') || host.contains(QChar(0)))
        return QStringLiteral("The host name may not contain spaces, / or @.");
    if (address.port < 1 || address.port > 65535) return QStringLiteral("The port must be between 1 and 65535.");
    if (address.prefix.size() > LONGEST_PREFIX) return QStringLiteral("The topic prefix is longer than 200 characters.");
    if (has_wildcard_or_nul(address.prefix) || address.prefix.contains(QStringLiteral("//")) || address.prefix.startsWith(u'/') ||
        address.prefix.endsWith(u'/'))
        return QStringLiteral("The topic prefix may not contain +, # or empty levels.");
    // U+FFFD stands where the address held bytes that are no text (a "%EF%BF%BF").
    if (has_refused_char(address.prefix) || address.prefix.contains(QChar(0xFFFD)))
        return QStringLiteral("The topic prefix may not contain control characters or non-characters.");
    if (address.prefix.startsWith(u'$'))
        return QStringLiteral("The topic prefix may not start with $ (the broker keeps those topics for itself).");
    if (address.user.contains(QChar(0))) return QStringLiteral("The user name may not contain a NUL character.");
    return {};
}

QString topic_level(const QString& name)
{
    // Cut to length without splitting a surrogate pair, and without leaving spaces at the end:
    // a level made again from its own text stays the same.
    const QString whole = name.trimmed();
    QString cut = whole.left(LONGEST_LEVEL);
    // whole[LONGEST_LEVEL] is the first unit cut off; if it is the second half of a pair, the
    // first half left behind goes too.
    if (whole.size() > LONGEST_LEVEL && whole[LONGEST_LEVEL].isLowSurrogate() && cut.back().isHighSurrogate()) cut.chop(1);
    cut = cut.trimmed();
    QString level;
    level.reserve(cut.size());
    for_each_code_point(cut, [&](char32_t c, qsizetype at, int length) {
        // `level` is still empty only at the first character, so "$a$b" becomes "_a$b". Replacing
        // a slash keeps the name to one level, but different names can end up equal: "a/b" and
        // "a+b" both give "a_b".
        if (c == u'+' || c == u'#' || c == u'/' || is_refused_char(c) || (c == u'$' && level.isEmpty()))
            level += u'_';
        else
            level += cut.mid(at, length);
    });
    // An empty name, or one of spaces only, would otherwise leave an empty level in the topic.
    return level.isEmpty() ? QStringLiteral("unnamed") : level;
}

QString check_ca_file(const MqttAddress& address, const QString& ca_file)
{
    if (ca_file.isEmpty()) return {};
    if (!address.tls)
        return QStringLiteral("A CA file is used only with mqtts:// (TLS); with mqtt:// the link, a password too, is not encrypted.");
    QFile file(ca_file);
    if (!QFileInfo(ca_file).isFile() || !file.open(QIODevice::ReadOnly)) return QStringLiteral("Cannot read the CA file ") + ca_file + u'.';
    // Reads at most 4 MiB and looks only for the PEM header; the certificate itself is not parsed
    // here.
    const QByteArray head = file.read(4 << 20);
    if (!head.contains("-----BEGIN CERTIFICATE-----"))
        return QStringLiteral("The CA file ") + ca_file + QStringLiteral(" holds no certificate (PEM).");
    return {};
}

// Only the device id is cleaned; `leaf` and the prefix go in as they are. Prefix "lab", device
// "a/b" and leaf "x" give "lab/a_b/x".
QString topic(const MqttAddress& address, const QString& device_id, const QString& leaf)
{
    const QString tail = topic_level(device_id) + u'/' + leaf;
    return address.prefix.isEmpty() ? tail : address.prefix + u'/' + tail;
}

}  // namespace vorin::publishing
