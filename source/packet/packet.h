// packet.h -- the packet, defined once: framing, the length rule, padding,
// splitting, the category table and the stream-item framing.  Compiled into
// the static library kirv_packet, which both libkirv and the daemon link.
// Not for outside use.  Nothing here touches KirvErrorNo or any descriptor:
// callers turn the results into their own errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kirv/kirv.h"

namespace kirv::packet {

constexpr int kLengthDigits = 6;
constexpr std::size_t kMaxPacket = KIRV_MAX_PACKET;  // longest packet, length field included
constexpr std::size_t kLimit = KIRV_PACKET_LIMIT;    // a packet this long or longer is refused
constexpr std::size_t kReadSlack = 256;      // readers allocate n + 256 bytes for a body of n
constexpr int kNumCategories = KIRV_NUM_CATEGORIES;  // codes 0..57, 0 is "NONE"
constexpr int kItemDigits = 6;               // stream item: "%06d" count, then the bytes

// ---- categories ----------------------------------------------------------

// category_name returns the name of code 0..57 ("NONE" for 0), nullptr outside.
const char *category_name(int code);
// category_code returns the code 1..57 of a name compared whole, 0 when the
// name is no category (or is "NONE").
int category_code(std::string_view name);
// is_valid_category is true for 1..57.
inline bool is_valid_category(int code) { return code >= 1 && code < kNumCategories; }

// ---- framing -------------------------------------------------------------

// padding returns the NUL bytes that make 6 + header_and_data a multiple of 4.
inline std::size_t padding(std::size_t header_and_data) {
    return (4 - (kLengthDigits + header_and_data) % 4) % 4;
}

// framed_size returns the whole packet's length (6 + B + padding) for the
// given parts; has_data adds the space and the data bytes.
std::size_t framed_size(std::size_t destination_length, std::size_t source_length,
                        std::size_t category_length, bool has_data, std::size_t data_length);

// frame writes the packet "%06d<dest> <src> <category>[ <data>]" plus padding
// into out, which must hold framed_size(...) bytes, and returns that size.
// It does not check the limit; callers compare framed_size with kLimit first.
std::size_t frame(char *out, std::string_view destination, std::string_view source,
                  std::string_view category, const void *data, std::size_t data_length,
                  bool has_data);

// frame_to_string is frame into a new string (tests, the daemon's replies).
// Returns an empty string when the packet would reach kLimit.
std::string frame_to_string(std::string_view destination, std::string_view source, int category,
                            std::string_view data = {}, bool has_data = false);

// read_length reads the six length digits: kOk for exactly six ASCII digits
// whose packet stays below kLimit, else what is wrong with them.  *length is
// set for kOk and kOverLimit.
enum class LengthResult { kOk, kNotDigits, kOverLimit };
LengthResult read_length(const char *six, std::size_t *length);
// parse_length is read_length that only tells whether the length is good.
inline bool parse_length(const char *six, std::size_t *length) {
    return read_length(six, length) == LengthResult::kOk;
}

// ---- splitting -----------------------------------------------------------

struct Split {
    char *destination = nullptr;
    char *source = nullptr;
    char *category_name = nullptr;  // the third word, still a name
    char *data = nullptr;           // nullptr when the packet has no data
    int data_length = 0;            // includes the padding NULs
};

enum class SplitResult { kOk, kNoCategory };

// split cuts a body of n bytes (NUL-terminated at body[n]) into its words as
// the wire rule says: words end at a space or at the first NUL, one or more
// spaces separate them, a NUL is written over the space that ends each
// word; the data begins at offset k + 1 with k = the three word lengths + 2
// and has length n - k - 1 (none when n - k <= 0).
SplitResult split(char *body, std::size_t n, Split *out);

// Head is a look at where a packet goes without cutting the packet itself:
// a copy of the first bytes of its body, split into words.  kHeadPeek bytes
// hold the three header words of any packet a peer can address (an address
// is at most 255 bytes; the library's stream packets allow a 1023-byte
// destination).
constexpr std::size_t kHeadPeek = 2048;
struct Head {
    char bytes[kHeadPeek + 1];
    Split words;          // destination, source and category name point into bytes
    int category = 0;     // code of the category name, 0 when it names none
};

// peek_head copies the head of a body of n bytes into head and splits it;
// false when the body has no three words.
bool peek_head(const char *body, std::size_t n, Head *head);

// ---- incremental decoding (the daemon reads packets from byte streams) ---

// StreamDecoder collects bytes from a stream and hands out whole packets.
// A length field that is not six digits, or a length at or over the limit,
// puts the decoder into a failed state: the stream is out of step and the
// caller ends the connection.
class StreamDecoder {
  public:
    enum class Status { kPacket, kNeedMore, kBadLength };

    void feed(const char *bytes, std::size_t count);
    // next hands out the next whole packet (length field included) in packet.
    Status next(std::string *packet);
    std::size_t buffered() const { return buffer_.size() - offset_; }
    bool failed() const { return failed_; }

  private:
    std::string buffer_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

// ---- stream items --------------------------------------------------------

// append_item appends "%06d" of the item's length and its bytes to out.
void append_item(std::string *out, const void *bytes, std::size_t length);

}  // namespace kirv::packet
