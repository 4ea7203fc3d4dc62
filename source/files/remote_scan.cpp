// remote_scan.cpp -- kirv_fileR_fscanf: one value scanned from a buffered
// remote file byte by byte (or from a local stream by the C library), with
// bounded tokens, numbers read in the C locale whatever the program set.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <locale.h>

#include "files/files.h"

namespace {

using kirv::ScanKind;

// ScopedCLocale switches the calling thread to the C locale for one
// conversion: a Qt program sets the user's locale, in which "1.5" may not
// be a number, yet files written by the suite use the point.
class ScopedCLocale {
  public:
    ScopedCLocale() {
        static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c_locale != static_cast<locale_t>(nullptr)) previous_ = uselocale(c_locale);
    }
    ~ScopedCLocale() {
        if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
    }
    ScopedCLocale(const ScopedCLocale &) = delete;
    ScopedCLocale &operator=(const ScopedCLocale &) = delete;

  private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// The C locale's white space, without asking the current locale.
bool is_space(int byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }
bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }

const char *token_format(ScanKind kind) {
    switch (kind) {
        case ScanKind::kInt: return "%d";
        case ScanKind::kFloat: return "%f";
        case ScanKind::kDouble: return "%lf";
        default: return "%s";
    }
}

// The same conversions done by the C library on a local stream carry the
// token bound as a field width, so both sides stop at the same byte.
const char *stream_format(ScanKind kind) {
    switch (kind) {
        case ScanKind::kChar: return "%c";
        case ScanKind::kInt: return "%39d";
        case ScanKind::kFloat: return "%39f";
        case ScanKind::kDouble: return "%39lf";
        default: return "%39s";
    }
}
static_assert(kirv::kScanTokenMax == 39, "the stream formats carry the token bound");

// Accepting one more byte into a token.  A sign is part of a number only
// in front or right after the exponent letter, so "12-34" is two numbers.
struct TokenRules {
    ScanKind kind;
    bool digit = false, point = false, exponent = false;

    bool accept(int byte, const char *token, int length) {
        if (kind == ScanKind::kString) return !is_space(byte);
        if (is_digit(byte)) return digit = true;
        bool sign = byte == '+' || byte == '-';
        if (kind == ScanKind::kInt) return sign && length == 0;
        if (sign) return length == 0 || token[length - 1] == 'e' || token[length - 1] == 'E';
        if (byte == '.' && !point && !exponent) return point = true;
        if ((byte == 'e' || byte == 'E') && digit && !exponent) return exponent = true;
        return false;
    }
};

// ByteSourceOfFile reads a buffered remote file for the scanner.
class ByteSourceOfFile : public kirv::ScanSource {
  public:
    explicit ByteSourceOfFile(int number) : number_(number) {}
    int next() override { return kirv::buffered_next_byte(number_); }
    void give_back() override { kirv::buffered_step_back(number_); }

  private:
    int number_;
};

}  // namespace

namespace kirv {

bool scan_kind(const char *letters, ScanKind *kind) {
    if (letters == nullptr) return false;
    switch (letters[0]) {
        case 'c': *kind = ScanKind::kChar; return true;
        case 'd': *kind = ScanKind::kInt; return true;
        case 'e':
        case 'f': *kind = ScanKind::kFloat; return true;
        case 's': *kind = ScanKind::kString; return true;
        case 'l':
            if (letters[1] != 'e' && letters[1] != 'f') return false;
            *kind = ScanKind::kDouble;
            return true;
        default: return false;
    }
}

int scan_source(ScanSource &source, ScanKind kind, void *destination) {
    if (destination == nullptr) return -1;
    int byte = source.next();
    if (kind == ScanKind::kChar) {
        if (byte < 0) return -1;
        *static_cast<char *>(destination) = static_cast<char>(byte);
        return 1;
    }
    while (byte >= 0 && is_space(byte)) byte = source.next();

    char token[kScanTokenMax + 1];
    int length = 0;
    TokenRules rules{kind};
    while (byte >= 0 && rules.accept(byte, token, length)) {
        token[length++] = static_cast<char>(byte);
        // A full token reads no further: the next byte stays in the file.
        if (length == kScanTokenMax) {
            byte = -1;
            break;
        }
        byte = source.next();
    }
    // The byte that ended the token belongs to what follows, white space
    // included, as the C library leaves it: a "%c" or a line read after a
    // number sees the same byte whether the file is local or remote.
    if (byte >= 0) source.give_back();
    token[length] = '\0';
    if (length == 0) return -1;

    ScopedCLocale c_locale;
    return std::sscanf(token, token_format(kind), destination) == 1 ? 1 : -1;
}

int scan_stream(FILE *stream, ScanKind kind, void *destination) {
    if (stream == nullptr || destination == nullptr) return -1;
    ScopedCLocale c_locale;
    return std::fscanf(stream, stream_format(kind), destination) == 1 ? 1 : -1;
}

}  // namespace kirv

extern "C" int kirv_fileR_fscanf(void *stream, int local, const char *letters, void **destination) {
    kirv::ScanKind kind;
    if (!kirv::scan_kind(letters, &kind) || destination == nullptr) return -1;
    if (local != 0 || kirv::load(KirvChanType) != KIRV_CHAN_SOCKET)
        return kirv::scan_stream(static_cast<FILE *>(stream), kind, *destination);
    ByteSourceOfFile source(static_cast<int>(reinterpret_cast<std::intptr_t>(stream)));
    return kirv::scan_source(source, kind, *destination);
}
