// environment_variables.cpp -- process environment variables in texts: the
// expansion of $NAME and ${NAME}, and debug topic lists.
#include "support/support.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The cast matters because isalpha is undefined for a negative char. A digit cannot start a name,
// so "$1" stays as written.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// expand works on a std::string so the whole result is known before it is
// measured against the caller's buffer.
std::string expand(const char *text) {
    std::string out;
    for (const char *at = text; *at;) {
        if (*at != '$') {
            out += *at++;
            continue;
        }
        std::string name;
        const char *after = at + 1;
        if (*after == '{') {
            const char *close = std::strchr(after + 1, '}');
            const char *p = after + 1;
            while (p < close && name_char(*p)) ++p;
            // Reaching close proves that every character between the braces is a name character.
            // "${}", "${1A}" and "${A-B}" fail here and leave name empty, so only the "$" is
            // copied and the scan resumes at the brace.
            if (close != nullptr && p == close && close > after + 1 && name_start(after[1])) {
                name.assign(after + 1, close);
                after = close + 1;
            }
        } else if (name_start(*after)) {
            const char *p = after;
            while (name_char(*p)) ++p;
            name.assign(after, p);
            after = p;
        }
        if (name.empty()) {
            out += *at++;
            continue;
        }
        // The value is appended without being scanned again, so a "$" inside it stays literal and
        // variables that refer to each other cannot loop.
        if (const char *value = std::getenv(name.c_str())) out += value;
        at = after;
    }
    return out;
}

}  // namespace

extern "C" {

int sup_env_expand_str(const char *text, char *buffer, int size, int) {
    if (buffer == nullptr || size <= 0) return 1;
    std::string expanded = expand(text ? text : "");
    std::size_t room = static_cast<std::size_t>(size) - 1;
    // One byte is kept for the NUL: with size 4, "abcdef" becomes "abc" and the call returns 1.
    std::size_t n = expanded.size() < room ? expanded.size() : room;
    std::memcpy(buffer, expanded.data(), n);
    buffer[n] = '\0';
    return expanded.size() > room ? 1 : 0;
}

int sup_is_debug_mode_active_for(const char *variable, const char *topic, const char *all_word, int) {
    const char *value = variable ? std::getenv(variable) : nullptr;
    if (value == nullptr) return 0;
    static const char kSeparators[] = ", \t:;";
    for (const char *at = value; *at;) {
        std::size_t skip = std::strspn(at, kSeparators);
        at += skip;
        std::size_t n = std::strcspn(at, kSeparators);
        // A zero length after the separators are skipped means the list ended in separators, as in
        // "net, ".
        if (n == 0) break;
        // The lengths must match first because the word at this position is not NUL-terminated;
        // without that test, topic "net" would match "network".
        for (const char *wanted : {topic, all_word})
            if (wanted && std::strlen(wanted) == n && strncasecmp(at, wanted, n) == 0) return 1;
        at += n;
    }
    return 0;
}

}  // extern "C"
