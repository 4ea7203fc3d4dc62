// help_catalogue.cpp -- reading hsbook_index (with inih) and turning its
// targets into addresses.
#include "help_catalogue.h"

#include <ini.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "help_address.h"

namespace vantixhelp {
namespace {

// Reads the help catalogue and turns the targets it names into viewer addresses. catalogue_path
// picks the file from the environment, and load_catalogue lets inih feed each entry to on_value,
// which sorts it into books, topics and the error page. resolve_target later takes one such target
// and returns an address, or an empty string with the reason in *why. Relative targets depend on
// the folder that load_catalogue records from the catalogue's own path.
constexpr const char kBookPrefix[] = "book ";
constexpr const char kTopicPrefix[] = "topic ";

int on_value(void *user, const char *section, const char *name, const char *value) {
    auto *catalogue = static_cast<Catalogue *>(user);
    std::string s = section, n = name;
    if (s == "errors") {
        // Returning 0 marks the line as an error to inih, which load_catalogue then reports as a
        // syntax error with its line number.
        if (n != "page") return 0;
        catalogue->error_page = value;
        return 1;
    }
    // sizeof counts the terminator, so the prefix length is sizeof - 1 = 5. "book guide" names the
    // book "guide"; "book " with no name is refused.
    if (s.rfind(kBookPrefix, 0) != 0 || s.size() == sizeof kBookPrefix - 1) return 0;
    // Creates the book on first use and finds it again afterwards, so sections repeated under one
    // name merge, and a later value replaces an earlier one for the same key.
    Book &book = catalogue->books[s.substr(sizeof kBookPrefix - 1)];
    if (n == "document") {
        book.document = value;
        return 1;
    }
    if (n.rfind(kTopicPrefix, 0) == 0 && n.size() > sizeof kTopicPrefix - 1) {
        book.topics[n.substr(sizeof kTopicPrefix - 1)] = value;
        return 1;
    }
    return 0;  // an unknown key is a mistake in the catalogue, not something to skip quietly
}

bool has_scheme(const std::string &target) {
    std::size_t colon = target.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    // Only letters may precede the colon, so "part1:intro.html" and "a/b:c" count as paths, not as
    // addresses.
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isalpha(static_cast<unsigned char>(target[i]))) return false;
    return true;
}

}  // namespace

std::string catalogue_path() {
    // A variable that is set but empty counts as unset, here and in the choices below.
    if (const char *explicit_path = std::getenv("VANTIXHELP_BOOK_INDEX"); explicit_path && *explicit_path)
        return explicit_path;
    // The suite's configuration folder, found as the support library finds it.
    std::string folder;
    const char *config = std::getenv("KIRV_CONFIG_DIR");
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    if (config && *config)
        folder = config;
    else if (xdg && xdg[0] == '/')
        folder = std::string(xdg) + "/kirv";
    else if (home && *home)
        folder = std::string(home) + "/.config/kirv";
    else
        return {};
    return folder + "/hsbook_index";
}

CatalogueStatus load_catalogue(const std::string &path, Catalogue *catalogue, std::string *detail) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *detail = path.empty() ? "no configuration folder" : path;
        return CatalogueStatus::kMissing;
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxCatalogueBytes) {
        *detail = path + " is larger than 1 MB";
        return CatalogueStatus::kSyntax;
    }
    // Parsing fills a local copy, so a failed load leaves the caller's catalogue as it was.
    Catalogue read;
    std::size_t slash = path.rfind('/');
    // A slash at position 0 is kept: "/hsbook_index" gives the folder "/", not an empty string. A
    // bare file name gives ".".
    read.folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    int line = ini_parse(path.c_str(), on_value, &read);
    // inih returns a negative number when it cannot open the file or get memory, and the number of
    // the first bad line when the content is at fault.
    if (line < 0) {
        *detail = path;
        return CatalogueStatus::kMissing;
    }
    if (line > 0) {
        *detail = path + " line " + std::to_string(line);
        return CatalogueStatus::kSyntax;
    }
    *catalogue = std::move(read);
    return CatalogueStatus::kOk;
}

std::string resolve_target(const Catalogue &catalogue, const std::string &target, std::string *why) {
    if (target.empty()) {
        *why = "the catalogue names no page";
        return {};
    }
    // A target with a scheme is only checked for form; no file is looked up, even for a file
    // address.
    if (has_scheme(target)) {
        *why = check_address(target);
        return why->empty() ? target : std::string();
    }
    std::size_t hash = target.find('#');
    std::string path = target.substr(0, hash);
    std::string fragment = hash == std::string::npos ? std::string() : target.substr(hash + 1);
    // With the folder /etc/kirv, "guide.html#setup" becomes /etc/kirv/guide.html and the fragment
    // "setup". A target of only "#setup" leads to the folder itself, which the regular-file test
    // below refuses.
    if (path.empty() || path[0] != '/') path = catalogue.folder + "/" + path;
    char resolved[PATH_MAX];
    struct stat st {};
    // realpath makes the path absolute, as file_address needs, even when the folder is ".". It
    // also resolves links and "..", and fails if the file does not exist.
    if (!::realpath(path.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = path + " is not a readable file";
        return {};
    }
    // Encoding can triple the length of a path, so the finished address is checked again and may
    // still exceed kMaxAddressLength.
    std::string address = file_address(resolved, fragment);
    *why = check_address(address);
    return why->empty() ? address : std::string();
}

}  // namespace vantixhelp
