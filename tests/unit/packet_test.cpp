// Framing vectors of the packet module, shared by the library and the daemon.
#include "packet/packet.h"

#include <gtest/gtest.h>

#include <string>

using namespace kirv::packet;

// Frames messages with frame_to_string and pins the byte layout: six decimal digits, then
// destination, source, category and optional data separated by single spaces, then NUL padding,
// with the digits counting body and padding but not themselves. Packets built this way are then
// read back, by split from the body without its digits and by StreamDecoder from a byte stream.
// Other tests pin the size limit and the category table.
TEST(Packet, WorkedExampleFramesTo32Bytes) {
    std::string p = frame_to_string("yav", "123@hosta", 7, "hello");
    ASSERT_EQ(p.size(), 32u);
    // The body is 3+1+9+1+3+1+5 = 23 bytes, and 6+23 = 29 needs 3 NULs to reach 32, so the field
    // holds 23+3 = 26.
    EXPECT_EQ(p.substr(0, 6), "000026");
    EXPECT_EQ(p.substr(6, 23), "yav 123@hosta CMD hello");
    EXPECT_EQ(p.substr(29), std::string(3, '\0'));
}

TEST(Packet, PaddingMakesWholePacketAMultipleOfFour) {
    struct Case { std::string data; std::size_t padding; };
    // header "a b ACK" is 7 bytes: 6 + 7 = 13 -> 3 padding bytes; with data, one more space.
    const Case cases[] = {{"", 3}, {"x", 1}, {"xy", 0}, {"xyz", 3}, {"wxyz", 2}};
    for (const auto &c : cases) {
        std::string p = frame_to_string("a", "b", 14, c.data);
        ASSERT_EQ(p.size() % 4, 0u) << c.data;
        // The body size without padding: "xyz" gives 7+1+3 = 11, and 6+11 = 17 is padded to 20,
        // hence 3.
        std::size_t b = 7 + (c.data.empty() ? 0 : 1 + c.data.size());
        EXPECT_EQ(p.size() - 6 - b, c.padding) << c.data;
    }
    // A header that already fills a multiple of four carries no padding.
    EXPECT_EQ(frame_to_string("abc", "de", 14, "").size(), 6u + 10u);
}

TEST(Packet, LengthFieldAlwaysHasSixDigits) {
    std::string p = frame_to_string("yav", "1@h", 14);
    EXPECT_EQ(p.substr(0, 6), "000014");
    std::size_t n = 0;
    EXPECT_TRUE(parse_length("000018", &n));
    EXPECT_EQ(n, 18u);
    for (const char *bad : {"00001a", " 00018", "-00018", "999483"}) EXPECT_FALSE(parse_length(bad, &n)) << bad;
    EXPECT_TRUE(parse_length("999478", &n));  // 6 + 999478 = 999484, the longest packet
}

TEST(Packet, LimitIsCheckedOnTheWholePacket) {
    // dest "a", src "b", "DATA": B = 1+1+1+1+4+1+d; choose d so the packet is exactly 999484.
    std::size_t header = 9;
    std::size_t d = kMaxPacket - 6 - header;
    EXPECT_EQ(framed_size(1, 1, 4, true, d), kMaxPacket);
    EXPECT_EQ(frame_to_string("a", "b", 11, std::string(d, 'x')).size(), kMaxPacket);
    // One byte more makes 999485, which padding lifts to 999488, so the size jumps past the
    // maximum instead of growing by one.
    EXPECT_GE(framed_size(1, 1, 4, true, d + 1), kLimit);
    EXPECT_TRUE(frame_to_string("a", "b", 11, std::string(d + 1, 'x')).empty());
}

TEST(Packet, CategoryTableRoundTrips) {
    EXPECT_EQ(category_code("STATUS?"), 1);
    EXPECT_EQ(category_code("STATUS"), 2);
    EXPECT_EQ(category_code("FTELL"), 57);
    // Code 0 serves both the name "NONE" and names not in the table, so a caller cannot tell the
    // two apart by the code.
    EXPECT_EQ(category_code("NONE"), 0);
    EXPECT_EQ(category_code("STATUS "), 0);
    EXPECT_EQ(category_code("cmd"), 0);
    EXPECT_STREQ(category_name(0), "NONE");
    EXPECT_EQ(category_name(58), nullptr);
    EXPECT_EQ(category_name(-1), nullptr);
    for (int code = 1; code < kNumCategories; ++code) EXPECT_EQ(category_code(category_name(code)), code);
}

TEST(Packet, SplitFindsDataByOffsetSoSpacesAndNulsSurvive) {
    std::string data("a b\0c ", 6);
    std::string p = frame_to_string("1@h", "2@h", 11, data);
    std::string body = p.substr(6) + std::string(1, '\0');
    Split s;
    ASSERT_EQ(split(body.data(), body.size() - 1, &s), SplitResult::kOk);
    EXPECT_STREQ(s.destination, "1@h");
    EXPECT_STREQ(s.source, "2@h");
    EXPECT_STREQ(s.category_name, "DATA");
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(std::string(s.data, 6), data);
    // The 13 bytes taken off are both addresses, the category and three spaces. What remains is
    // 22-13 = 9, the 6 data bytes plus 3 of padding, so data_length is not the sender's exact
    // length.
    EXPECT_EQ(static_cast<std::size_t>(s.data_length), body.size() - 1 - (3 + 3 + 4 + 3));
}

TEST(Packet, SplitOfPacketWithoutDataSeesOnlyPadding) {
    // "a b ACK" and 3 NULs: the reader sees two NUL bytes of "data", the padding.
    std::string p = frame_to_string("a", "b", 14);
    std::string body = p.substr(6) + std::string(1, '\0');
    Split s;
    ASSERT_EQ(split(body.data(), body.size() - 1, &s), SplitResult::kOk);
    EXPECT_STREQ(s.category_name, "ACK");
    // The body is 7+3 = 10 bytes. Two addresses, the category and three separators take 1+1+3+3 =
    // 8, the first NUL standing where the space before data would be.
    EXPECT_EQ(s.data_length, 2);
}

TEST(Packet, SplitWithoutThirdWordIsMalformed) {
    for (std::string body : {std::string("a b"), std::string("a b  "), std::string("a\0b c", 5), std::string("")}) {
        body.push_back('\0');
        Split s;
        EXPECT_EQ(split(body.data(), body.size() - 1, &s), SplitResult::kNoCategory);
    }
}

TEST(Packet, DecoderHandsOutWholePacketsAndRefusesBadLengths) {
    std::string a = frame_to_string("x", "y", 7, "one");
    std::string b = frame_to_string("x", "y", 8);
    std::string both = a + b;
    StreamDecoder d;
    std::string out;
    // Five bytes are less than the length field itself, so the decoder must keep them until the
    // next feed completes it.
    d.feed(both.data(), 5);
    EXPECT_EQ(d.next(&out), StreamDecoder::Status::kNeedMore);
    d.feed(both.data() + 5, both.size() - 5);
    ASSERT_EQ(d.next(&out), StreamDecoder::Status::kPacket);
    EXPECT_EQ(out, a);
    ASSERT_EQ(d.next(&out), StreamDecoder::Status::kPacket);
    EXPECT_EQ(out, b);
    EXPECT_EQ(d.next(&out), StreamDecoder::Status::kNeedMore);
    d.feed("12x456", 6);
    EXPECT_EQ(d.next(&out), StreamDecoder::Status::kBadLength);
    EXPECT_TRUE(d.failed());
}
