// packet_bench.cpp -- framing and splitting one packet of several sizes, the
// work every packet costs a sender and a receiver before any I/O.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "packet/packet.h"

namespace {

namespace packet = kirv::packet;

const std::string kDestination = "123456@benchhost";
const std::string kSource = "654321@benchhost";

void BM_FrameAndSplit(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::string data(n, 'd');
    const std::size_t total = packet::framed_size(kDestination.size(), kSource.size(), 4, true, n);
    std::vector<char> wire(total);
    std::vector<char> body(total + packet::kReadSlack);
    for (auto _ : state) {
        packet::frame(wire.data(), kDestination, kSource, "DATA", data.data(), n, true);
        // The receiver's side: the length field, the body into its own
        // buffer (as a read would put it), the split.
        std::size_t length = 0;
        packet::parse_length(wire.data(), &length);
        std::memcpy(body.data(), wire.data() + packet::kLengthDigits, length);
        body[length] = '\0';
        packet::Split parts;
        packet::split(body.data(), length, &parts);
        benchmark::DoNotOptimize(parts.data_length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_FrameAndSplit)->Arg(0)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536)->Arg(999000);

void BM_FrameToString(benchmark::State &state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'd');
    for (auto _ : state) benchmark::DoNotOptimize(packet::frame_to_string(kDestination, kSource, 11, data));
}
BENCHMARK(BM_FrameToString)->Arg(16)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
