// display_server.h -- the data display's commands: new_win, open_file,
// close_win and list_win, each client with its own windows, the last one
// it opened being its current window.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "display_window.h"

namespace vantixdds {

class DisplayServer {
  public:
    ~DisplayServer();
    // command answers one CMD: true for DONE, false for ERROR, with the text.
    bool command(const std::string &client, const std::string &text, std::string *answer);
    // Most windows open at once.
    static constexpr std::size_t kMaxWindows = 64;

  private:
    DisplayWindow *current(const std::string &client);
    DisplayWindow *new_window(const std::string &client, std::string *error);
    std::size_t open_windows();
    std::string list(const std::string &client);

    int next_number_ = 1;
    // Windows by client, oldest first.  A window the user closes deletes
    // itself; its QPointer then reads null and is dropped.
    std::map<std::string, std::vector<QPointer<DisplayWindow>>> windows_;
};

}  // namespace vantixdds
