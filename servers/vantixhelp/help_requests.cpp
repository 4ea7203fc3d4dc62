// help_requests.cpp -- the help server's requests.  Refusals use the help
// system's own messages, with the detail after a colon.
#include "help_requests.h"

#include "help_address.h"
#include "help_catalogue.h"
#include "viewer.h"

namespace vantixhelp {
namespace {

// Turns the text of client requests into viewer starts and replies. command takes the keyword
// requests, data the book requests and notices, and the real work is done by private handlers that
// return a Reply. Book requests and error reports read the catalogue anew, look up or build an
// address and end in open, where the address is checked and the viewer started. A catalogue
// failure comes back as a ready refusal, so a handler can return it as it is. Between requests the
// server keeps only its log pointer, viewer and catalogue path.
constexpr const char *kNoCatalogue = "Cannot find the hsbook_index file";
constexpr const char *kCatalogueSyntax = "Syntax error in the hsbook_index file";
constexpr const char *kNoBook = "Requested book is not available";
constexpr const char *kNoTopic = "Requested topic is not available";
constexpr const char *kCannotOpen = "Cannot open the document";
constexpr const char *kCannotStart = "Cannot invoke third party process";

Reply done(std::string text) { return {Reply::kDone, std::move(text)}; }
Reply refused(const char *message, const std::string &detail) {
    return {Reply::kError, detail.empty() ? std::string(message) : std::string(message) + ": " + detail};
}

// read_catalogue loads the catalogue file; false, with the refusal to send,
// when it is missing or malformed.
bool read_catalogue(const std::string &file, Catalogue *catalogue, Reply *refusal) {
    std::string detail;
    switch (load_catalogue(file, catalogue, &detail)) {
    case CatalogueStatus::kMissing:
        *refusal = refused(kNoCatalogue, detail);
        return false;
    case CatalogueStatus::kSyntax:
        *refusal = refused(kCatalogueSyntax, detail);
        return false;
    case CatalogueStatus::kOk:
        break;
    }
    return true;
}

// Texts from the client go into replies and the log cut short and with
// control bytes shown as '?', so that neither can be garbled by them.
std::string shown(const std::string &text) {
    constexpr std::size_t kShown = 200;
    std::string out = text.substr(0, kShown);
    // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
    // 0x20 and turn UTF-8 text into question marks.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text.size() > kShown ? out + "..." : out;
}

}  // namespace

// log is kept as a pointer, not copied, so it must outlive the server.
HelpServer::HelpServer(const Log *log, std::string viewer, std::string catalogue)
    : log_(log), viewer_(std::move(viewer)), catalogue_(std::move(catalogue)) {}

Reply HelpServer::command(const std::string &text) {
    // Only the first blank splits, so later blanks stay in rest; without one, substr(0, npos)
    // takes the whole text as keyword and rest is empty.
    std::size_t blank = text.find(' ');
    std::string keyword = text.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    log_->line("command " + shown(text));
    if (keyword == "OPEN_URL") return open(rest);
    if (keyword == "WEBLINKED_ERROR") return weblinked_error(rest);
    if (keyword == "TITLE") return done(kTitle);
    return {Reply::kError, keyword.empty() ? "empty command" : "unknown command: " + shown(keyword)};
}

Reply HelpServer::data(const std::string &text) {
    // The two notices must match exactly; their default Reply has kind kNone, which tells the
    // caller to send nothing. Other text is taken as a book request.
    if (text == "Invoke") {
        log_->line("client attached");
        return {};
    }
    if (text == "end_vantixhelp") {
        log_->line("client says goodbye");
        return {};
    }
    log_->line("request " + shown(text));
    return book(text);
}

Reply HelpServer::open(const std::string &address) {
    std::string why = check_address(address);
    if (!why.empty()) {
        log_->line("refused " + shown(address) + ": " + why);
        return refused(kCannotOpen, why + " (got \"" + shown(address) + "\")");
    }
    std::string error;
    if (!start_viewer(viewer_, address, *log_, &error)) {
        log_->line("cannot start the viewer: " + error);
        return refused(kCannotStart, error);
    }
    // DONE means only that the viewer process was started; how it ended is known later and goes to
    // the log alone.
    return done(address);
}

Reply HelpServer::book(const std::string &request) {
    // BOOK!TOPIC!2, or BOOK!NULL!1 for the book alone; a book name may
    // itself hold "!", so the request is cut from the right.
    std::size_t last = request.rfind('!');
    // The last == 0 test is needed because last - 1 would wrap round to npos and search the whole
    // text. For "A!B!TOPIC!2" last is 9 and middle 3, giving name "A!B", topic "TOPIC" and kind
    // "2".
    std::size_t middle = last == std::string::npos || last == 0 ? std::string::npos : request.rfind('!', last - 1);
    if (middle == std::string::npos || middle == 0)
        return {Reply::kError, "malformed help request (expected BOOK!TOPIC!2 or BOOK!NULL!1): " + shown(request)};
    std::string name = request.substr(0, middle);
    std::string topic = request.substr(middle + 1, last - middle - 1);
    std::string kind = request.substr(last + 1);
    // Kind 1 goes only with the topic NULL; under kind 2, NULL is looked up like another topic
    // name.
    if (!((kind == "1" && topic == "NULL") || (kind == "2" && !topic.empty())))
        return {Reply::kError, "malformed help request (expected BOOK!TOPIC!2 or BOOK!NULL!1): " + shown(request)};

    Catalogue catalogue;
    Reply refusal;
    if (!read_catalogue(catalogue_, &catalogue, &refusal)) return refusal;
    auto found = catalogue.books.find(name);
    if (found == catalogue.books.end()) return refused(kNoBook, shown(name));
    std::string target = found->second.document;
    if (kind == "2") {
        auto t = found->second.topics.find(topic);
        if (t == found->second.topics.end()) return refused(kNoTopic, shown(name) + ", " + shown(topic));
        target = t->second;
    }
    std::string why;
    std::string address = resolve_target(catalogue, target, &why);
    if (address.empty()) return refused(kCannotOpen, why);
    return open(address);
}

Reply HelpServer::weblinked_error(const std::string &arguments) {
    std::size_t first = arguments.find(kSeparator);
    std::size_t second = first == std::string::npos ? std::string::npos : arguments.find(kSeparator, first + 1);
    // Only the first two separators split, so the error text may be empty or hold further
    // separators, while an empty product or version is refused.
    if (second == std::string::npos || first == 0 || second == first + 1)
        return {Reply::kError, "WEBLINKED_ERROR needs PRODUCT, VERSION and the error text, separated by byte 15"};
    std::string product = arguments.substr(0, first);
    std::string version = arguments.substr(first + 1, second - first - 1);
    std::string text = arguments.substr(second + 1);
    Catalogue catalogue;
    Reply refusal;
    if (!read_catalogue(catalogue_, &catalogue, &refusal)) return refusal;
    if (catalogue.error_page.empty()) return refused(kCannotOpen, "the catalogue names no error page ([errors] page)");
    std::string why;
    std::string page = resolve_target(catalogue, catalogue.error_page, &why);
    if (page.empty()) return refused(kCannotOpen, why);
    // The error text only ever travels as an encoded query value.
    std::size_t hash = page.find('#');
    // The query has to stand before the fragment, so the fragment is cut off and put back at the
    // end: a page ending in "errors?x=1#top" then ends in
    // "errors?x=1&product=...&version=...&error=...#top".
    std::string fragment = hash == std::string::npos ? std::string() : page.substr(hash);
    page = page.substr(0, hash);
    page += page.find('?') == std::string::npos ? "?" : "&";
    page += "product=" + percent_encode(product) + "&version=" + percent_encode(version) +
            "&error=" + percent_encode(text) + fragment;
    return open(page);
}

}  // namespace vantixhelp
