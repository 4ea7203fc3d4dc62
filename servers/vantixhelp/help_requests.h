// help_requests.h -- what the help server does with its requests: books and
// topics ("BOOK!TOPIC!2", "BOOK!NULL!1" as DATA), OPEN_URL, WEBLINKED_ERROR
// and TITLE (as CMD), and the client's "Invoke" and "end_vantixhelp".
#pragma once

#include <string>

#include "help_log.h"

namespace vantixhelp {

inline constexpr const char *kTitle = "vantixhelp 1.0";
inline constexpr char kSeparator = 0x0f;

struct Reply {
    enum Kind { kNone, kDone, kError } kind = kNone;
    std::string text;
};

class HelpServer {
  public:
    HelpServer(const Log *log, std::string viewer, std::string catalogue);

    // command answers a CMD; every one gets DONE or ERROR.
    Reply command(const std::string &text);
    // data answers a DATA packet: a book request gets DONE or ERROR, the
    // client's notices none.
    Reply data(const std::string &text);

  private:
    Reply open(const std::string &address);
    Reply book(const std::string &request);
    Reply weblinked_error(const std::string &arguments);

    const Log *log_;
    std::string viewer_;
    std::string catalogue_;
};

}  // namespace vantixhelp
