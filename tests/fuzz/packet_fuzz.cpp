// packet_fuzz.cpp -- outside bytes through the packet decoder and the split:
// neither may read out of bounds, and every packet handed out must split or
// be reported malformed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "packet/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace kirv::packet;
    StreamDecoder decoder;
    // Feed in two pieces so partial lengths and bodies are exercised too.
    std::size_t half = size / 2;
    decoder.feed(reinterpret_cast<const char *>(data), half);
    std::string packet;
    for (int round = 0; round < 2; ++round) {
        while (decoder.next(&packet) == StreamDecoder::Status::kPacket) {
            std::string body = packet.substr(kLengthDigits);
            body.push_back('\0');
            Split split_result;
            if (split(body.data(), body.size() - 1, &split_result) == SplitResult::kOk) {
                (void)category_code(split_result.category_name);
                if (split_result.data && split_result.data_length > 0) {
                    volatile char last = split_result.data[split_result.data_length - 1];
                    (void)last;
                }
            }
        }
        if (round == 0) decoder.feed(reinterpret_cast<const char *>(data) + half, size - half);
    }
    // The body splitter alone, on raw bytes.
    std::string raw(reinterpret_cast<const char *>(data), size);
    raw.push_back('\0');
    Split s;
    (void)split(raw.data(), size, &s);
    return 0;
}
