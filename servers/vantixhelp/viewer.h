// viewer.h -- starting the help viewer: the program named by
// VANTIXHELP_VIEWER (default xdg-open), given exactly one argument, the
// address, started without a shell in a process group of its own.
#pragma once

#include <string>
#include <vector>

#include "help_log.h"

namespace vantixhelp {

inline constexpr const char *kDefaultViewer = "xdg-open";

// viewer_program is the configured viewer.
std::string viewer_program();

// viewer_arguments is the argument vector the viewer gets for address.
std::vector<std::string> viewer_arguments(const std::string &viewer, const std::string &address);

// start_viewer starts the viewer on address (which must have passed
// check_address) with stdin from /dev/null and its output into the log.
// The child is reaped by a thread of its own, which logs how it ended.
// True once it runs; false with the reason in *error.
bool start_viewer(const std::string &viewer, const std::string &address, const Log &log, std::string *error);

}  // namespace vantixhelp
