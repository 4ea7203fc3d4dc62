// status_server.cpp -- requests and commands of the status clients.
#include "status_server.h"

#include <cstdio>

namespace vantixsess {
namespace {

// printable cuts a text for a diagnostic and hides control bytes (the
// separator among them).
std::string printable(const std::string &text) {
    std::string shown = text.size() > 200 ? text.substr(0, 200) + "..." : text;
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '|';
    return shown;
}

}  // namespace

bool StatusServer::apply(const std::string &client, const std::string &label, const std::string &text,
                         std::string *error) {
    StatusRequest request;
    // The window is touched only after the whole text has parsed, so a malformed request changes
    // nothing there.
    if (!parse_request(text, &request, error)) return false;
    switch (request.kind) {
    case RequestKind::NewSession: return window_->open_session(client, label, request.session, error);
    case RequestKind::Display: return window_->display(client, request.session, request.display, request.texts, error);
    case RequestKind::Clear: return window_->clear(client, request.session, error);
    case RequestKind::ShowSession: return window_->show_session(client, request.session, error);
    case RequestKind::CloseSession: return window_->close_session(client, request.session, error);
    case RequestKind::MapWindow: window_->set_mapped(true); return true;
    case RequestKind::UnmapWindow: window_->set_mapped(false); return true;
    case RequestKind::MapToFrontOn: window_->set_map_to_front(true); return true;
    case RequestKind::MapToFrontOff: window_->set_map_to_front(false); return true;
    }
    return false;
}

void StatusServer::data(const std::string &client, const std::string &label, const std::string &text) {
    std::string error;
    if (apply(client, label, text, &error)) return;
    std::fprintf(stderr, "vantixsess: refused from %s: %s (request \"%s\")\n", client.c_str(), error.c_str(),
                 printable(text).c_str());
    window_->note("refused: " + error);
    // operator[] starts a new client at count 0; each refusal adds one, but just the first reason
    // is kept.
    Refusals &r = refusals_[client];
    if (r.count++ == 0) r.first = error;
}

bool StatusServer::command(const std::string &client, const std::string &label, const std::string &text,
                           std::string *answer) {
    // The match is exact: "SYNC " with a trailing blank falls through and is refused as an unknown
    // command.
    if (text == "SYNC") {
        // Every request before the SYNC has been applied in order; paint it
        // so that it is on the screen, not only in the widgets.
        window_->flush();
        // An entry exists only after at least one refusal, so finding one is enough to answer
        // ERROR. After three refusals the text begins "3 requests refused since the last SYNC".
        auto it = refusals_.find(client);
        if (it == refusals_.end()) {
            *answer = "SYNC";
            return true;
        }
        *answer = std::to_string(it->second.count) + (it->second.count == 1 ? " request" : " requests") +
                  " refused since the last SYNC, the first: " + it->second.first;
        // Erased only after the answer has been built from it; the next SYNC then counts from
        // zero.
        refusals_.erase(it);
        return false;
    }
    if (text == "DESCRIBE") {
        *answer = window_->describe();
        return true;
    }
    std::string word = text.substr(0, text.find(' '));
    // Checked before apply, so that an unknown word is answered as a command and not with the
    // parser's "unknown request".
    if (!is_request_keyword(word)) {
        *answer = "unknown command \"" + printable(word) + "\"";
        return false;
    }
    // A refusal here goes straight into *answer and is not added to refusals_, so the next SYNC
    // does not report it again.
    if (!apply(client, label, text, answer)) return false;
    answer->clear();
    return true;
}

void StatusServer::client_ended(const std::string &client) {
    // Without this, a later client with the same address would get the old one's refusals on its
    // first SYNC.
    refusals_.erase(client);
    window_->client_ended(client);
}

}  // namespace vantixsess
