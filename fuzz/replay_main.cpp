// The replay driver used where libFuzzer is not available (the g++ build): runs a target on
// every file of the folders or files given, then on the inputs the target generates itself.
// Exit status 0 when every input passed; a failed property aborts.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_support.h"

namespace {

void run_one(const std::string& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t files = 0, generated = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.push_back(path);
        }
        std::sort(inputs.begin(), inputs.end());
        for (const auto& input : inputs) {
            run_one(read_file(input));
            ++files;
        }
    }
    vorin::fuzz::generated_inputs([&](const std::string& input) {
        run_one(input);
        ++generated;
    });
    std::cout << "replayed " << files << " corpus files and " << generated << " generated inputs\n";
    return 0;
}
