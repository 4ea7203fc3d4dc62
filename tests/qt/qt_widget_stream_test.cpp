// qt_widget_stream_test.cpp -- a QApplication widget program under the real
// yav, on an X server (Xvfb) the test starts for itself, receives a stream of
// a few thousand items into a list widget through its own loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;

// on_path is the first executable name in PATH; empty when there is none.
std::string on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// XServer runs one Xvfb on a display number it picks itself (-displayfd),
// so parallel tests never collide; the ChildProcess ends it with the test.
class XServer {
  public:
    // start returns the display (":N"), or empty with the reason in *why.
    std::string start(std::string *why) {
        const std::string program = on_path("Xvfb");
        if (program.empty()) {
            *why = "Xvfb is not installed (Debian package xvfb)";
            return "";
        }
        kirv::test::ChildOptions options;
        options.argv = {program, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
        options.pipe_stdin = false;
        if (!server_.start(options)) {
            *why = "Xvfb cannot be started: " + server_.error();
            return "";
        }
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        const auto deadline = deadline_in(kirv::test::kDefaultWait);
        while (number.find('\n') == std::string::npos) {
            const std::string more = server_.read_stdout_some(deadline);
            if (more.empty()) {
                *why = "Xvfb gave no display: " + server_.stderr_text();
                return "";
            }
            number += more;
        }
        number.erase(number.find('\n'));
        return ":" + number;
    }

  private:
    kirv::test::ChildProcess server_;
};

TEST(QtWidgetStream, AListWidgetShowsEveryItemInOrder) {
    XServer x;
    std::string why;
    const std::string display = x.start(&why);
    if (display.empty()) GTEST_SKIP() << why;

    kirv::test::YavDaemon yav;
    kirv::test::YavOptions options;
    options.program = {kirv::test::program_path("qt_widget_stream")};
    options.tcp = false;
    options.environment = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}};
    ASSERT_TRUE(yav.start(options)) << yav.error();
    EXPECT_EQ(yav.exit_code(deadline_in(std::chrono::milliseconds(120000))), 0) << yav.log();
    EXPECT_TRUE(yav.wait_log_contains("qt_widget_stream: platform xcb")) << yav.log();
    EXPECT_TRUE(yav.wait_log_contains("qt_widget_stream: 3000 rows in order, shown as \"3000 items\"")) << yav.log();
    EXPECT_TRUE(yav.wait_log_contains("qt_widget_stream: DONE after the stream")) << yav.log();
    EXPECT_EQ(yav.log_count("qt_widget_stream: FAIL"), 0u) << yav.log();
}

}  // namespace
