// packet.cpp -- framing, splitting and decoding of the text-framed packet.
#include "packet/packet.h"

#include <cstdio>
#include <cstring>

namespace kirv::packet {

namespace {

// The category names, indexed by code, from the one list in kirv.h.
constexpr const char *kCategoryNames[] = {
#define KIRV_CATEGORY_NAME(code, name, text) text,
    KIRV_CATEGORY_LIST(KIRV_CATEGORY_NAME)
#undef KIRV_CATEGORY_NAME
};
static_assert(sizeof kCategoryNames / sizeof kCategoryNames[0] == kNumCategories, "one name per code");

// A word ends at a space or at a NUL; words are separated by one or more spaces.
char *next_word(char *cursor, char *end, char **word) {
    while (cursor < end && *cursor == ' ') ++cursor;
    if (cursor >= end || *cursor == '\0') return nullptr;
    *word = cursor;
    while (cursor < end && *cursor != ' ' && *cursor != '\0') ++cursor;
    return cursor;
}

}  // namespace

const char *category_name(int code) {
    if (code < 0 || code >= kNumCategories) return nullptr;
    return kCategoryNames[code];
}

int category_code(std::string_view name) {
    for (int code = 1; code < kNumCategories; ++code)
        if (name == kCategoryNames[code]) return code;
    return 0;
}

std::size_t framed_size(std::size_t destination_length, std::size_t source_length,
                        std::size_t category_length, bool has_data, std::size_t data_length) {
    std::size_t b = destination_length + 1 + source_length + 1 + category_length;
    if (has_data) b += 1 + data_length;
    return kLengthDigits + b + padding(b);
}

std::size_t frame(char *out, std::string_view destination, std::string_view source,
                  std::string_view category, const void *data, std::size_t data_length,
                  bool has_data) {
    std::size_t total = framed_size(destination.size(), source.size(), category.size(), has_data,
                                    data_length);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06zu", total - kLengthDigits);
    char *p = out;
    std::memcpy(p, digits, kLengthDigits);
    p += kLengthDigits;
    std::memcpy(p, destination.data(), destination.size());
    p += destination.size();
    *p++ = ' ';
    std::memcpy(p, source.data(), source.size());
    p += source.size();
    *p++ = ' ';
    std::memcpy(p, category.data(), category.size());
    p += category.size();
    if (has_data) {
        *p++ = ' ';
        if (data_length) std::memcpy(p, data, data_length);
        p += data_length;
    }
    std::memset(p, 0, static_cast<std::size_t>(out + total - p));
    return total;
}

std::string frame_to_string(std::string_view destination, std::string_view source, int category,
                            std::string_view data, bool has_data) {
    const char *name = category_name(category);
    if (!name) return {};
    std::string_view cat(name);
    has_data = has_data || !data.empty();
    std::size_t total = framed_size(destination.size(), source.size(), cat.size(), has_data,
                                    data.size());
    if (total >= kLimit) return {};
    std::string out(total, '\0');
    frame(out.data(), destination, source, cat, data.data(), data.size(), has_data);
    return out;
}

LengthResult read_length(const char *six, std::size_t *length) {
    std::size_t n = 0;
    for (int i = 0; i < kLengthDigits; ++i) {
        if (six[i] < '0' || six[i] > '9') return LengthResult::kNotDigits;
        n = n * 10 + static_cast<std::size_t>(six[i] - '0');
    }
    *length = n;
    return n + kLengthDigits >= kLimit ? LengthResult::kOverLimit : LengthResult::kOk;
}

SplitResult split(char *body, std::size_t n, Split *out) {
    *out = Split{};
    char *end = body + n;
    char *cursor = body;
    char *words[3];
    for (int i = 0; i < 3; ++i) {
        cursor = cursor ? next_word(cursor, end, &words[i]) : nullptr;
        if (!cursor) return SplitResult::kNoCategory;
        // A word that ends at the first NUL ends the words: nothing after it counts.
        bool at_nul = cursor >= end || *cursor == '\0';
        if (cursor < end) *cursor++ = '\0';
        if (at_nul && i < 2) cursor = nullptr;
    }
    out->destination = words[0];
    out->source = words[1];
    out->category_name = words[2];
    long k = static_cast<long>(std::strlen(words[0]) + std::strlen(words[1]) +
                               std::strlen(words[2]) + 2);
    long r = static_cast<long>(n) - k;
    if (r > 0) {
        out->data = body + k + 1;
        out->data_length = static_cast<int>(r - 1);
    }
    return SplitResult::kOk;
}

bool peek_head(const char *body, std::size_t n, Head *head) {
    const std::size_t kept = n < kHeadPeek ? n : kHeadPeek;
    std::memcpy(head->bytes, body, kept);
    head->bytes[kept] = '\0';
    head->category = 0;
    if (split(head->bytes, kept, &head->words) != SplitResult::kOk) return false;
    head->category = category_code(head->words.category_name);
    return true;
}

void StreamDecoder::feed(const char *bytes, std::size_t count) {
    if (failed_) return;
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    buffer_.append(bytes, count);
}

StreamDecoder::Status StreamDecoder::next(std::string *packet) {
    if (failed_) return Status::kBadLength;
    if (buffered() < static_cast<std::size_t>(kLengthDigits)) return Status::kNeedMore;
    std::size_t n = 0;
    if (!parse_length(buffer_.data() + offset_, &n)) {
        failed_ = true;
        return Status::kBadLength;
    }
    std::size_t total = kLengthDigits + n;
    if (buffered() < total) return Status::kNeedMore;
    packet->assign(buffer_, offset_, total);
    offset_ += total;
    // Compact once the consumed prefix dominates, so the buffer stays bounded.
    if (offset_ > 65536 && offset_ * 2 > buffer_.size()) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return Status::kPacket;
}

void append_item(std::string *out, const void *bytes, std::size_t length) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06zu", length);
    out->append(digits, kItemDigits);
    out->append(static_cast<const char *>(bytes), length);
}

}  // namespace kirv::packet
