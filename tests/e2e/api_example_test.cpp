// api_example_test.cpp -- the demo as a test: the example client under a
// real yav against the poll-loop example server and the Qt one, with the
// transcript it writes checked line by line, and its plot in the graphics
// server when that server is built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::file_contents;
using kirv::test::deadline_in;

// True for a path of any type, directories included; a failing stat counts as absent.
bool exists(const std::string &path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0;
}

// The name becomes the test's suffix; the server is passed to the client and expected again in the
// transcript's first step.
struct Demo {
    const char *name;
    const char *server;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Demo's namespace.
void PrintTo(const Demo &demo, std::ostream *out) { *out << demo.name; }

class ExampleClient : public ::testing::TestWithParam<Demo> {};

TEST_P(ExampleClient, RunsEveryStepAndEndsWithZero) {
    const std::string dir = kirv::test::temp_dir("api-example");
    const std::string transcript = dir + "/transcript.txt", png = dir + "/squares.png";
    const std::string build = KIRV_BUILD_DIR;
    // The graphics server is optional: without it the client gets no -plot and the plot step is
    // not expected.
    const bool graphics = exists(build + "/servers/zuvovaz");
    kirv::test::YavOptions options;
    options.tcp = false;
    options.work_dir = dir;
    // The offscreen platform lets Qt programs run without a display.
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"KIRV_ZUVOVAZ_PNG_DIR", dir}};
    options.program = {build + "/examples/kirv_example_client", "-o", transcript, "-server", GetParam().server};
    if (graphics) options.program.insert(options.program.end(), {"-plot", png});
    kirv::test::YavDaemon yav;
    ASSERT_TRUE(yav.start(options)) << yav.error();
    // Waiting for the end comes before reading the transcript, which could otherwise be
    // incomplete.
    const int code = yav.exit_code(deadline_in(std::chrono::seconds(60)));
    const std::string text = file_contents(transcript);
    // Not an ASSERT, so after a bad exit code the search below still names the first missing step.
    EXPECT_EQ(code, 0) << text << "\n" << yav.log();
    // The steps in order; the status line's step number varies.
    const std::vector<std::string> steps = {
        std::string("started ") + GetParam().server + " at ",
        "> CMD hello world (acknowledged)\n< DONE hello, world\n",
        "> CMD frobnicate (acknowledged)\n< ERROR unknown command: frobnicate\n",
        "< BEGIN squares\n< 2000 DATA items, read one by one: first \"1 1\", last \"2000 4000000\"\n"
        "< END 2000 squares\n< DONE squares sent\n",
        "? status while it computes: BUSY \"step ",
        "> INTR\n< DONE interrupted after ",
        "? status afterwards: IDLE\n",
        graphics ? "- plotted 2000 points in the graphics server, saved " + png + "\n" : std::string(),
        "> KILL: the server has ended and its entry is free\nall done\n",
    };
    // Each search starts behind the previous match, which enforces the order. If "started
    // kirv_example_server at " is found at 0, the next search starts at 31. The empty step used
    // without graphics matches at once and moves nothing.
    std::size_t at = 0;
    for (const auto &step : steps) {
        const std::size_t found = text.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << step << "\n" << text;
        at = found + step.size();
    }
    // The transcript only holds the client's word that the picture was saved, so the file itself
    // is checked too.
    if (graphics) {
        EXPECT_TRUE(exists(png));
    }
    kirv::test::remove_tree(dir);
}

const Demo kDemos[] = {
    {"poll_loop_server", "kirv_example_server"},
    {"qt_server", "kirv_example_qt_server"},
};

// The suffix comes from the name field, which must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Demo, ExampleClient, ::testing::ValuesIn(kDemos),
                         [](const ::testing::TestParamInfo<Demo> &info) { return std::string(info.param.name); });

}  // namespace
