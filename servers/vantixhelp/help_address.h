// help_address.h -- the addresses the help server hands to its viewer: only
// http, https and file addresses, nothing that could read as an option,
// nothing with blanks or control bytes; and file addresses built from paths.
#pragma once

#include <string>

namespace vantixhelp {

inline constexpr std::size_t kMaxAddressLength = 4096;

// check_address is empty when address may go to the viewer, else the reason.
std::string check_address(const std::string &address);

// percent_encode leaves the unreserved characters (and those in keep) and
// writes every other byte as %XX.
std::string percent_encode(const std::string &text, const char *keep = "");

// file_address turns an absolute path (and an optional fragment) into a
// file:// address.
std::string file_address(const std::string &absolute_path, const std::string &fragment);

}  // namespace vantixhelp
