// status_request.h -- the requests the status client sends to vantixsess,
// parsed and checked before anything is shown.
#pragma once

#include <array>
#include <string>

namespace vantixsess {

enum class RequestKind {
    NewSession,     // "SS_NEW_STATUS_HANDLE N"
    Display,        // "DISPLAY_WARNING__DE N", "DISPLAY_PROGRESS_DE N", "DISPLAY_INFO_DE N" with three texts
    Clear,          // "CLEAR N"
    ShowSession,    // "SS_SHOW_SESSION N"
    CloseSession,   // "SS_CLOSE_SESSION N"
    MapWindow,      // "MAP_WIN"
    UnmapWindow,    // "UNMAP_WIN"
    MapToFrontOn,   // "MAP_TO_FRONT_ON"
    MapToFrontOff,  // "MAP_TO_FRONT_OFF"
};

enum class DisplayKind { Warning, Progress, Info };

struct StatusRequest {
    RequestKind kind = RequestKind::MapWindow;
    int session = 0;                       // the numbered requests
    DisplayKind display = DisplayKind::Info;
    std::array<std::string, 3> texts;      // Display only
};

// The byte between the session number and the texts, and between the texts.
constexpr char kSeparator = 0x0f;
// Longest text accepted in one field: the client builds the whole message in
// a 5800-byte area, so anything longer did not come from it.
constexpr std::size_t kMaxText = 5800;

// parse_request reads one request text.  false with a reason a user can
// read in *error when the text is not a well-formed request.
bool parse_request(const std::string &text, StatusRequest *request, std::string *error);

// is_request_keyword is true for the first word of every request.
bool is_request_keyword(const std::string &word);

// display_keyword is the keyword of a display kind ("DISPLAY_INFO_DE" ...).
const char *display_keyword(DisplayKind kind);

}  // namespace vantixsess
