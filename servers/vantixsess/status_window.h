// status_window.h -- the status window: one tab per session, keyed by the
// client's address and the session number, with its warnings and
// information in order and its progress rows updated in place.
#pragma once

#include <QMainWindow>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "status_request.h"

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantixsess {

class StatusWindow : public QMainWindow {
  public:
    StatusWindow();
    ~StatusWindow() override;

    // Each call returns false with a reason in *error when it cannot be done;
    // nothing is changed then.  client is the sender's address, label what
    // the tab calls it.
    bool open_session(const std::string &client, const std::string &label, int number, std::string *error);
    bool display(const std::string &client, int number, DisplayKind kind, const std::array<std::string, 3> &texts,
                 std::string *error);
    bool clear(const std::string &client, int number, std::string *error);
    bool show_session(const std::string &client, int number, std::string *error);
    bool close_session(const std::string &client, int number, std::string *error);
    void set_mapped(bool mapped);
    void set_map_to_front(bool on);
    // client_ended marks every session of a client that went away.
    void client_ended(const std::string &client);
    // note shows a line of the server's own (a refused request, say) in the
    // current session, or in the status bar when there is none.
    void note(const std::string &text);
    // flush paints what is visible now, so that it is on the screen before
    // the caller answers.
    void flush();
    // describe is what the window shows, read back from its widgets, one
    // line per item (for scripts and tests).
    std::string describe() const;

    // Most sessions one window keeps, and most message lines per session
    // (the oldest go first).
    static constexpr std::size_t kMaxSessions = 1000;
    static constexpr int kMaxLines = 2000;

  private:
    struct Session;
    using Key = std::pair<std::string, int>;
    Session *find(const std::string &client, int number, std::string *error);
    void bring_to_front();
    void retitle(Session &session);

    QTabWidget *tabs_;
    std::map<Key, std::unique_ptr<Session>> sessions_;
    bool to_front_ = false;
};

}  // namespace vantixsess
