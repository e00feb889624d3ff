// The reader's configuration document. Properties: reading never throws, the wells are
// capped, the Peltier limits are finite.
#include <cmath>

#include "device/device_configuration.h"
#include "fuzz_support.h"
#include "common/json.h"

using namespace vorin;

// Parses the raw bytes as JSON and turns what parses into a configuration, whose limits are then
// checked. Input that is not JSON passes at once, so the checks see parsed documents only.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    // The end is passed explicitly because the input has no terminating zero.
    const std::optional<Json> parsed = parse_outside_json(text, text + size);
    if (!parsed) return 0;
    const DeviceConfiguration config = parse_device_configuration(*parsed);
    FUZZ_CHECK(config.configured_channel_count >= 0 && config.configured_channel_count <= MAX_CONFIGURED_WELLS);
    FUZZ_CHECK(std::isfinite(config.peltier.temp_min) && std::isfinite(config.peltier.temp_max));
    FUZZ_CHECK(config.reader_type == "VORIN-4" || config.reader_type == "VORIN-24");
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run(deep_nesting(1000000));
    run(R"({"device_id": 1e999})");
    run(R"({"device_id": "A", "peltier": {"temp_min": 1e999, "temp_max": -1e999, "pwm_min": 1e999, "pwm_max": 1e300}})");
    // Each number here is finite, but the difference of the two temperatures, -2e308, overflows a
    // double.
    run(R"({"device_id": "A", "peltier": {"temp_min": 1e308, "temp_max": -1e308, "pwm_min": 1e300, "pwm_max": -1e300}})");
    run(R"({"channels": [{"index": 1e999, "block_sensor": 1e999}], "has_peltier": 1e999})");
    std::string many = R"({"channels": [)";
    for (int i = 0; i < 100000; ++i) many += "{},";
    // The last element has no comma, making 100001 channels in valid JSON.
    many += "{}]}";
    run(many);
}
