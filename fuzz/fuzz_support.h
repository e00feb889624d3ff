// What every fuzz target shares: the libFuzzer entry point it defines, the inputs its replay
// driver generates (too large or too regular for a fuzzer to reach), and a property check
// that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vorin::fuzz {

// Each target lists its generated inputs here; the replay driver runs them after the corpus.
void generated_inputs(const std::function<void(const std::string&)>& run);

[[noreturn]] inline void property_failed(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

// Nesting that no real document has, and numbers beyond a double.
inline std::string deep_nesting(std::size_t levels, const std::string& prefix = "{\"a\":")
{
    return prefix + std::string(levels, '[');
}

}  // namespace vorin::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::vorin::fuzz::property_failed(#condition, __FILE__, __LINE__))
