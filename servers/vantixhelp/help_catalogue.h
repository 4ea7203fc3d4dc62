// help_catalogue.h -- the book catalogue, the INI file "hsbook_index":
//
//   [errors]
//   page = https://help.example/errors       ; the error page (WEBLINKED_ERROR)
//   [book NAME]
//   document = guide/index.html               ; the book's first page
//   topic TOPIC = guide/topic.html#part       ; one line per topic
//
// A target is an http, https or file address, or a path (relative ones
// from the catalogue's folder), optionally with a "#fragment".
#pragma once

#include <map>
#include <string>

namespace vantixhelp {

inline constexpr std::size_t kMaxCatalogueBytes = 1 << 20;

struct Book {
    std::string document;
    std::map<std::string, std::string> topics;
};

struct Catalogue {
    std::string folder;  // where relative targets start
    std::string error_page;
    std::map<std::string, Book> books;
};

enum class CatalogueStatus { kOk, kMissing, kSyntax };

// catalogue_path is VANTIXHELP_BOOK_INDEX, else hsbook_index in the suite's
// configuration folder (KIRV_CONFIG_DIR, $XDG_CONFIG_HOME/kirv or
// ~/.config/kirv); empty when none can be named.
std::string catalogue_path();

// load_catalogue reads path; *detail tells more on failure.
CatalogueStatus load_catalogue(const std::string &path, Catalogue *catalogue, std::string *detail);

// resolve_target turns a catalogue target into a viewer address: an
// address is checked as it is, a path must name an existing file.  Empty,
// with the reason in *why, when it cannot be opened.
std::string resolve_target(const Catalogue &catalogue, const std::string &target, std::string *why);

}  // namespace vantixhelp
