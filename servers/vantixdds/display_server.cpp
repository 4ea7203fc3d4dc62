// display_server.cpp -- what each data display command does to the windows.
#include "display_server.h"

#include <algorithm>

namespace vantixdds {
namespace {

// Carries out the display commands and keeps each client's windows. command splits the text at its
// first blank and then works through current, which drops closed windows and picks the newest one
// left, or new_window, which enforces the limit and records the window. The lists hold QPointers
// because a user can close a window at any time, so entries must be tested for null before use.
// Text from a client is cut to 80 bytes and stripped of control characters before an error quotes
// it.
std::string printable(const std::string &text) {
    std::string shown = text.size() > 80 ? text.substr(0, 80) + "..." : text;
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return shown;
}

}  // namespace

DisplayServer::~DisplayServer() {
    // Entries of windows already closed are null, and deleting null does nothing. In main the
    // server is declared after the QApplication, so these widgets are destroyed while the
    // application still exists.
    for (auto &[client, list] : windows_)
        for (auto &w : list) delete w.data();
}

DisplayWindow *DisplayServer::current(const std::string &client) {
    auto it = windows_.find(client);
    if (it == windows_.end()) return nullptr;
    auto &list = it->second;
    // remove_if keeps the order of the rest, so back() is the newest window still open: with 1, 2
    // and 3 open, closing 3 by hand makes 2 current.
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<DisplayWindow> &w) { return w.isNull(); }),
               list.end());
    return list.empty() ? nullptr : list.back().data();
}

std::size_t DisplayServer::open_windows() {
    // Counts the windows of all clients together, so kMaxWindows is a shared limit. Closed windows
    // do not count against it, even before their entries are dropped.
    std::size_t n = 0;
    for (auto &[client, list] : windows_)
        n += static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](auto &w) { return !w.isNull(); }));
    return n;
}

DisplayWindow *DisplayServer::new_window(const std::string &client, std::string *error) {
    if (open_windows() >= kMaxWindows) {
        *error = "too many windows (" + std::to_string(kMaxWindows) + ")";
        return nullptr;
    }
    auto *window = new DisplayWindow(next_number_++);
    // Closing must destroy the window, not just hide it: only then does its QPointer turn null,
    // which current and open_windows rely on.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    windows_[client].emplace_back(window);
    return window;
}

std::string DisplayServer::list(const std::string &client) {
    std::string out;
    DisplayWindow *now = current(client);
    for (auto &w : windows_[client]) {
        if (w.isNull()) continue;
        out += "window " + std::to_string(w->number()) + " " + w->summary() + (w.data() == now ? " current" : "") +
               "\n";
    }
    return out;
}

bool DisplayServer::command(const std::string &client, const std::string &text, std::string *answer) {
    std::size_t blank = text.find(' ');
    std::string word = text.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (word == "new_win" || word == "close_win" || word == "list_win") {
        if (blank != std::string::npos) {
            *answer = word + " takes nothing after it";
            return false;
        }
    }
    if (word == "new_win") {
        DisplayWindow *window = new_window(client, answer);
        if (!window) return false;
        *answer = "window " + std::to_string(window->number());
        return true;
    }
    if (word == "open_file") {
        DataFile file;
        // The file is loaded before a window is touched, so a bad path neither opens an empty
        // window nor disturbs the one shown. The reason is already in *answer.
        if (!load_data_file(rest, &file, answer)) return false;
        DisplayWindow *window = current(client);
        if (!window && !(window = new_window(client, answer))) return false;
        window->show_file(file);
        window->raise();
        *answer = "window " + std::to_string(window->number()) + " " + window->summary();
        return true;
    }
    if (word == "close_win") {
        DisplayWindow *window = current(client);
        if (!window) {
            *answer = "no window to close";
            return false;
        }
        *answer = "window " + std::to_string(window->number()) + " closed";
        // current has just dropped the closed windows and returned the last entry, so pop_back
        // removes exactly this one. The answer is built first because it needs the window's
        // number.
        windows_[client].pop_back();
        delete window;
        return true;
    }
    if (word == "list_win") {
        *answer = list(client);
        return true;
    }
    *answer = "unknown command \"" + printable(word) + "\"";
    return false;
}

}  // namespace vantixdds
