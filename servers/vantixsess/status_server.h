// status_server.h -- what vantixsess does with each message of a client:
// requests change the window, SYNC and the other commands get exactly one
// answer, refused requests are reported on the client's next SYNC.
#pragma once

#include <map>
#include <string>

#include "status_window.h"

namespace vantixsess {

class StatusServer {
  public:
    explicit StatusServer(StatusWindow *window) : window_(window) {}

    // data takes a request that came as DATA.  A refused one cannot be
    // answered on its own (the client waits for no answer), so it is noted
    // in the window and on stderr, and kept for the client's next SYNC.
    void data(const std::string &client, const std::string &label, const std::string &text);
    // command answers a CMD: true for DONE, false for ERROR, with the text.
    // Besides SYNC and DESCRIBE every request is also taken as a command,
    // which then answers for itself.
    bool command(const std::string &client, const std::string &label, const std::string &text,
                 std::string *answer);
    // client_ended marks the sessions of a client that went away.
    void client_ended(const std::string &client);

  private:
    bool apply(const std::string &client, const std::string &label, const std::string &text, std::string *error);

    struct Refusals {
        int count = 0;
        std::string first;
    };
    StatusWindow *window_;
    std::map<std::string, Refusals> refusals_;  // by client, since its last SYNC
};

}  // namespace vantixsess
