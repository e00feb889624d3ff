// The calibration service's answer. Properties: parsing never throws, and a record, when
// there is one, has one of the two forms with numeric coefficients.
#include <vector>

#include "channels/calibration.h"
#include "fuzz_support.h"
#include "common/json.h"

using namespace vorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    // The input has no terminating null, so the end pointer is what bounds the parse.
    const std::optional<Json> parsed = parse_outside_json(text, text + size);
    if (!parsed) return 0;
    const auto record = _parse_calibration_response(*parsed);
    if (!record) return 0;
    const Json& json = record->json();
    FUZZ_CHECK(json.is_object());
    // A record without tagType gets the empty default here and so fails the next check.
    const std::string type = json.value("tagType", std::string());
    FUZZ_CHECK(type == "standard" || type == "highRange");
    // The check above leaves two types, so anything but "standard" here is "highRange" with its
    // two coefficients.
    const std::vector<const char*> keys = type == "standard" ? std::vector<const char*>{"k0", "k1", "k2"}
                                                             : std::vector<const char*>{"slope", "intercept"};
    // contains() comes first so that a missing key fails the check before at() looks it up.
    for (const char* key : keys) FUZZ_CHECK(json.contains(key) && json.at(key).is_number());
    (void)record->temperature_for(12345.0);
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run(deep_nesting(1000000));
    // 50u << 20 is 52,428,800 spaces, ahead of an object with no members.
    run(std::string(50u << 20, ' ') + "{}");
    // 1e999 is beyond a double's range (about 1.8e308). The first five bodies put it in one
    // coefficient at a time, k1 with a minus sign; the last three have no tagType, and two of
    // those are not objects.
    for (const char* body : {R"({"tagType":"highRange","slope":1e999,"intercept":0})",
                             R"({"tagType":"highRange","slope":0,"intercept":1e999})",
                             R"({"tagType":"standard","k0":1e999,"k1":1,"k2":1})",
                             R"({"tagType":"standard","k0":1,"k1":-1e999,"k2":1})",
                             R"({"tagType":"standard","k0":1,"k1":1,"k2":1e999})",
                             R"({"slope":1e999,"intercept":1e999})", "[1e999]", "1e999"})
        run(body);
}
