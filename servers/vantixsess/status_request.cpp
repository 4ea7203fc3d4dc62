// status_request.cpp -- parsing and checking of the status client's request
// texts: one table of keywords, a strict session number, three texts.
#include "status_request.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vantixsess {
namespace {

// Turns one request text into a StatusRequest, or into a reason for refusing it. parse_request
// cuts off the first word and finds it in kKeywords, and the Shape in that row decides what must
// follow: nothing, a session number, or a number and three texts. is_request_keyword and
// display_keyword search the same table, so the spellings cannot drift apart. After a refusal the
// StatusRequest may be partly filled and must not be used.
enum class Shape { Bare, Numbered, Display };

struct Keyword {
    const char *word;
    RequestKind kind;
    Shape shape;
    DisplayKind display;
};

// The display column counts only in rows of Shape::Display; elsewhere Info is a filler. Words must
// be unique, since the first match wins.
constexpr Keyword kKeywords[] = {
    {"SS_NEW_STATUS_HANDLE", RequestKind::NewSession, Shape::Numbered, DisplayKind::Info},
    {"DISPLAY_WARNING__DE", RequestKind::Display, Shape::Display, DisplayKind::Warning},
    {"DISPLAY_PROGRESS_DE", RequestKind::Display, Shape::Display, DisplayKind::Progress},
    {"DISPLAY_INFO_DE", RequestKind::Display, Shape::Display, DisplayKind::Info},
    {"CLEAR", RequestKind::Clear, Shape::Numbered, DisplayKind::Info},
    {"SS_SHOW_SESSION", RequestKind::ShowSession, Shape::Numbered, DisplayKind::Info},
    {"SS_CLOSE_SESSION", RequestKind::CloseSession, Shape::Numbered, DisplayKind::Info},
    {"MAP_WIN", RequestKind::MapWindow, Shape::Bare, DisplayKind::Info},
    {"UNMAP_WIN", RequestKind::UnmapWindow, Shape::Bare, DisplayKind::Info},
    {"MAP_TO_FRONT_ON", RequestKind::MapToFrontOn, Shape::Bare, DisplayKind::Info},
    {"MAP_TO_FRONT_OFF", RequestKind::MapToFrontOff, Shape::Bare, DisplayKind::Info},
};

// A session number is a decimal int, possibly negative (a process's first
// number can be), never 0 (the client never hands that out).
bool parse_session(const std::string &digits, int *session, std::string *error) {
    bool negative = !digits.empty() && digits[0] == '-';
    std::size_t first = negative ? 1 : 0;
    // Requires at least one digit, so an empty text and a lone "-" fail; a plus sign or a blank
    // fails in the loop. This check comes before strtoll, which would skip leading blanks and stop
    // silently at trailing letters.
    bool all_digits = digits.size() > first;
    for (std::size_t i = first; i < digits.size(); ++i) all_digits &= digits[i] >= '0' && digits[i] <= '9';
    if (!all_digits) {
        *error = "session number \"" + digits + "\" is not a number";
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number. The comparison with INT_MIN and INT_MAX catches values such as
    // 3000000000, which fit a long long but not a 32-bit int.
    errno = 0;
    long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        *error = "session number " + digits + " is out of range";
        return false;
    }
    // Tested on the value, so "-0" and "000" are refused as well.
    if (value == 0) {
        *error = "session number 0 is not a session";
        return false;
    }
    *session = static_cast<int>(value);
    return true;
}

bool parse_display(const std::string &rest, StatusRequest *request, std::string *error) {
    std::size_t first = rest.find(kSeparator);
    if (first == std::string::npos) {
        *error = "expected a session number and three texts separated by byte 15";
        return false;
    }
    if (!parse_session(rest.substr(0, first), &request->session, error)) return false;
    std::size_t start = first + 1;
    for (int i = 0; i < 3; ++i) {
        // The first two texts end at a separator, the third at the end of rest. With only 7, A and
        // B joined by separators, the second pass finds no further separator and reports 2 texts
        // found.
        std::size_t end = i < 2 ? rest.find(kSeparator, start) : rest.size();
        if (end == std::string::npos) {
            *error = "expected three texts separated by byte 15, found " + std::to_string(i + 1);
            return false;
        }
        request->texts[i] = rest.substr(start, end - start);
        start = end + 1;
    }
    // The third text took in all that was left, so a separator inside it means a fourth field.
    if (request->texts[2].find(kSeparator) != std::string::npos) {
        *error = "expected three texts separated by byte 15, found more";
        return false;
    }
    for (const std::string &text : request->texts) {
        if (text.size() > kMaxText) {
            *error = "a text is longer than " + std::to_string(kMaxText) + " bytes";
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_request_keyword(const std::string &word) {
    for (const Keyword &k : kKeywords)
        if (word == k.word) return true;
    return false;
}

const char *display_keyword(DisplayKind kind) {
    // The shape test is needed because the first row of the table also carries Info and would
    // otherwise be returned for it.
    for (const Keyword &k : kKeywords)
        if (k.shape == Shape::Display && k.display == kind) return k.word;
    return "";
}

bool parse_request(const std::string &text, StatusRequest *request, std::string *error) {
    *request = StatusRequest{};
    std::size_t blank = text.find(' ');
    std::string word = text.substr(0, blank);
    for (const Keyword &k : kKeywords) {
        if (word != k.word) continue;
        request->kind = k.kind;
        request->display = k.display;
        std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
        switch (k.shape) {
        case Shape::Bare:
            // Tests the blank, not rest, so even "MAP_WIN " with nothing after the blank is
            // refused.
            if (blank != std::string::npos) {
                *error = word + " takes nothing after it";
                return false;
            }
            return true;
        case Shape::Numbered:
            if (blank == std::string::npos) {
                *error = word + " needs a session number";
                return false;
            }
            if (!parse_session(rest, &request->session, error)) {
                *error = word + ": " + *error;
                return false;
            }
            return true;
        case Shape::Display:
            if (blank == std::string::npos || !parse_display(rest, request, error)) {
                if (blank == std::string::npos) *error = "expected a session number and three texts";
                *error = word + ": " + *error;
                return false;
            }
            return true;
        }
    }
    if (word.empty()) {
        *error = "empty request";
    } else {
        std::string shown = word.size() > 40 ? word.substr(0, 40) + "..." : word;
        for (char &c : shown)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        *error = "unknown request \"" + shown + "\"";
    }
    return false;
}

}  // namespace vantixsess
