// standalone_main.cpp -- runs a fuzz target without libFuzzer (gcc builds):
// every file of the corpus directories given, then a fixed number of
// pseudo-random inputs derived from them, so the CI suite replays them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Loads each corpus file into memory as one string, replays these unchanged, then mutates copies
// of them. The target's return value is ignored, so a failure shows only when a call ends the
// process before the final message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        // With an error code passed, a directory that cannot be opened yields no entries instead
        // of throwing.
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(argv[i], ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // The explicit 20 keeps the three trailing NULs, where a plain C string would stop at 17; the
    // six digits count the 14 bytes after them.
    if (seeds.empty()) seeds.emplace_back("000014yav 1@h ACK\0\0\0", 20);
    for (const auto &s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    // The constant seed repeats the random sequence, but the inputs also depend on the order in
    // which the directories list their files.
    std::mt19937 random(20261222);
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[random() % seeds.size()];
        int mutations = 1 + static_cast<int>(random() % 8);
        for (int m = 0; m < mutations; ++m) {
            switch (random() % 4) {
            case 0: if (!input.empty()) input[random() % input.size()] = static_cast<char>(random()); break;
            // The + 1 allows appending at the end and avoids a modulo by zero on empty input.
            case 1: input.insert(input.begin() + static_cast<long>(random() % (input.size() + 1)), static_cast<char>(random())); break;
            // erase clamps the count: at position 4 of 5 bytes, a count of 3 removes one.
            case 2: if (!input.empty()) input.erase(random() % input.size(), 1 + random() % 4); break;
            default: input += seeds[random() % seeds.size()].substr(0, random() % 64); break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
    }
    std::printf("%zu seeds and 20000 mutations passed\n", seeds.size());
    return 0;
}
