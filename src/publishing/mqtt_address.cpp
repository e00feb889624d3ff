#include "publishing/mqtt_address.h"

#include <QUrl>

namespace vorin::publishing {
namespace {

std::optional<MqttAddress> refuse(QString* error, const QString& why)
{
    if (error) *error = why;
    return std::nullopt;
}

bool has_wildcard_or_nul(const QString& text)
{
    return text.contains(u'+') || text.contains(u'#') || text.contains(QChar(0));
}

}  // namespace

std::optional<MqttAddress> parse_mqtt_address(const QString& text, QString* error)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"mqtt" && scheme != u"mqtts"))
        return refuse(error, QStringLiteral("The address must look like mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX."));
    if (!url.password().isEmpty())
        return refuse(error, QStringLiteral("Give the password in VORIN_MQTT_PASSWORD or in the dialog, not in the address."));
    MqttAddress address;
    address.tls = scheme == u"mqtts";
    address.host = url.host();
    address.user = url.userName();
    if (address.host.isEmpty()) return refuse(error, QStringLiteral("The address has no host."));
    address.port = url.port(address.tls ? MQTTS_PORT : MQTT_PORT);
    // "#" starts a URL's fragment; in a topic it is the wildcard the user meant.
    if (url.hasFragment()) return refuse(error, QStringLiteral("The topic prefix may not contain +, # or empty levels."));
    if (url.hasQuery()) return refuse(error, QStringLiteral("The address takes no query."));
    QString prefix = url.path();
    while (prefix.startsWith(u'/')) prefix.remove(0, 1);
    while (prefix.endsWith(u'/')) prefix.chop(1);
    address.prefix = prefix;
    if (const QString why = check_mqtt_address(address); !why.isEmpty()) return refuse(error, why);
    return address;
}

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
    if (address.user.contains(QChar(0))) return QStringLiteral("The user name may not contain a NUL character.");
    return {};
}

QString topic_level(const QString& name)
{
    QString level = name.trimmed().left(LONGEST_LEVEL);
    for (QChar& c : level)
        if (c == u'+' || c == u'#' || c == u'/' || c == QChar(0)) c = u'_';
    return level.isEmpty() ? QStringLiteral("unnamed") : level;
}

QString topic(const MqttAddress& address, const QString& device_id, const QString& leaf)
{
    const QString tail = topic_level(device_id) + u'/' + leaf;
    return address.prefix.isEmpty() ? tail : address.prefix + u'/' + tail;
}

}  // namespace vorin::publishing
