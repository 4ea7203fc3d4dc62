// help_address.cpp -- checking and building viewer addresses.
#include "help_address.h"

#include <cctype>
#include <cstring>

namespace vantixhelp {
namespace {

// Decides which addresses may go to a viewer and builds file addresses from paths. check_address
// tests the raw text first, then the scheme in lower case, and returns an empty string for
// acceptance or the reason for refusal. file_address percent-encodes its parts, so a path with
// blanks, which check_address would refuse as it stands, becomes acceptable.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string check_address(const std::string &address) {
    if (address.empty()) return "no address given";
    if (address.size() > kMaxAddressLength) return "the address is longer than " + std::to_string(kMaxAddressLength) + " bytes";
    if (address[0] == '-') return "an address may not begin with \"-\"";
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f) return "an address may not hold blanks or control characters";
    std::size_t colon = address.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : lower(address.substr(0, colon));
    std::string rest = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        if (rest.rfind("//", 0) != 0 || rest.size() == 2 || rest[2] == '/') return "an http address needs a host";
        return {};
    }
    if (scheme == "file") {
        if (rest.rfind("///", 0) == 0 || lower(rest).rfind("//localhost/", 0) == 0) return {};
        return "a file address must be file:///path (a local file)";
    }
    return "only http, https and file addresses are accepted";
}

std::string percent_encode(const std::string &text, const char *keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // strchr also finds the terminator of keep, so without the test of c a NUL byte would pass
        // unencoded.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (c && std::strchr(keep, c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string file_address(const std::string &absolute_path, const std::string &fragment) {
    std::string address = "file://" + percent_encode(absolute_path, "/");
    if (!fragment.empty()) address += "#" + percent_encode(fragment);
    return address;
}

}  // namespace vantixhelp
