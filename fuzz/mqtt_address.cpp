// The publishing address and topic rules: an address typed on the command line or in the
// dialog, and names from the reader made into topic levels. Properties: an address is either
// refused with a reason or accepted and then passes the dialog's field-by-field check, with a
// port in range and a prefix of usable levels; a level made from any name is one usable level,
// and making it again changes nothing; the topics built from them split back into those levels.
#include <QStringList>

#include "fuzz_support.h"
#include "publishing/mqtt_address.h"

using namespace vorin::publishing;

namespace {

// A level the broker takes and passes on: not empty, no wildcard or separator, no control
// character; as a topic's first level, not one of the broker's own ($...).
bool usable_level(const QString& level, bool first = true)
{
    if (level.isEmpty() || (first && level.startsWith(QLatin1Char('$')))) return false;
    for (const QChar c : level)
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString level = topic_level(text);
    FUZZ_CHECK(usable_level(level));
    FUZZ_CHECK(topic_level(level) == level);
    const vorin::Result<MqttAddress> parsed = parse_mqtt_address(text);
    if (!parsed) {
        FUZZ_CHECK(!parsed.reason().isEmpty());
        return 0;
    }
    const std::optional<MqttAddress> address = parsed.value();
    FUZZ_CHECK(check_mqtt_address(*address).isEmpty());
    FUZZ_CHECK(address->port >= 1 && address->port <= 65535);
    FUZZ_CHECK(!address->host.isEmpty());
    const QStringList prefix = address->prefix.isEmpty() ? QStringList() : address->prefix.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < prefix.size(); ++i) FUZZ_CHECK(usable_level(prefix[i], i == 0));
    const QStringList levels = topic(*address, level, QStringLiteral("samples")).split(QLatin1Char('/'));
    FUZZ_CHECK((levels == prefix + QStringList{level, QStringLiteral("samples")}));
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run("mqtts://ana@broker.lab:8883/lab/bench-2");
    run("mqtt://[::1]:1883/a/b");
    run("mqtt://h/" + std::string(100000, 'a'));
    run("mqtt://h/%01/%7F/%EF%BF%BF/$SYS");
    run(std::string("\x00\x01\xff\xfe", 4));
}
