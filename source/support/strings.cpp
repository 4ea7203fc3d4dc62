// strings.cpp -- the support library's string operations; a null text is empty.
#include "support/support.h"

#include <cstring>

namespace {

const char *or_empty(const char *text) { return text ? text : ""; }

}  // namespace

extern "C" {

int sup_strcmp(const char *a, const char *b) { return std::strcmp(or_empty(a), or_empty(b)); }

int sup_strlength(const char *text) { return static_cast<int>(std::strlen(or_empty(text))); }

char *sup_strncpy(char *destination, const char *text, size_t size) {
    if (destination == nullptr || size == 0) return destination;
    size_t n = ::strnlen(or_empty(text), size - 1);
    std::memmove(destination, or_empty(text), n);
    destination[n] = '\0';
    return destination;
}

char *sup_strncat(char *destination, const char *text, size_t size) {
    if (destination == nullptr || size == 0) return destination;
    size_t used = ::strnlen(destination, size);
    // An unterminated destination is left alone rather than written past.
    if (used == size) return destination;
    sup_strncpy(destination + used, text, size - used);
    return destination;
}

}  // extern "C"
