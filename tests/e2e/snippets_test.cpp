// snippets_test.cpp -- the C snippets of the README and the user's guide, as
// the build extracted and compiled them, run as the first program of the
// real yav: each ends with the status it is meant to, and the daemon's log
// shows what it printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/yav_fixture.h"

namespace {

using kirv::test::deadline_in;

struct SnippetRun {
    const char *snippet;                  // snippet_<document>_<n>
    const char *shows;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> log_texts;   // what the daemon's log shows
};

void PrintTo(const SnippetRun &run, std::ostream *out) { *out << run.snippet; }

class Snippets : public ::testing::TestWithParam<SnippetRun> {};

TEST_P(Snippets, RunAsDocumented) {
    const SnippetRun &run = GetParam();
    SCOPED_TRACE(run.shows);
    if (::access(kirv::test::program_path(run.snippet).c_str(), X_OK) != 0)
        GTEST_SKIP() << run.snippet << " is not built (a Qt program in a build without Qt)";
    kirv::test::YavDaemon yav;
    kirv::test::YavOptions options;
    options.program = {kirv::test::program_path(run.snippet)};
    options.program.insert(options.program.end(), run.args.begin(), run.args.end());
    options.tcp = false;
    ASSERT_TRUE(yav.start(options)) << yav.error();
    EXPECT_EQ(yav.exit_code(deadline_in(std::chrono::milliseconds(30000))), run.exit_code) << yav.log();
    for (const auto &text : run.log_texts)
        EXPECT_TRUE(yav.wait_log_contains(text)) << "missing in the log: " << text << "\n" << yav.log();
}

const SnippetRun kRuns[] = {
    {"snippet_readme_1", "the README's program: hello answered DONE, main's own status 0", {}, 0,
     {"DONE hello, world", "(kirv_example_server): said goodbye", "(snippet_readme_1): said goodbye"}},
    {"snippet_readme_1", "an answer longer than the README's buffer fails cleanly with 34", {std::string(4000, 'n')},
     1, {"no answer: Message is too long."}},
    {"snippet_guide_1", "the guide's client: a command, a stream read item by item, a status, a kill", {}, 0,
     {"item 1: 1 1", "item 5: 5 25", "END 5 squares", "status IDLE"}},
    {"snippet_guide_2", "the guide's own server: INTR seen by kirv_interrupt_pending in delivery mode, then KILL",
     {}, 0, {"DONE stopped after", "(snippet_guide_2): said goodbye"}},
    {"snippet_guide_3", "the guide's daemon services: status, the list walked, a refusal's reason", {}, 0,
     {"daemon IDLE", "snippet_guide_3 at ", "refused: unknown command: frobnicate"}},
    {"snippet_guide_4", "the guide's Qt client: a 2000-item stream through KirvQtC's signals", {}, 0,
     {"2000 items, END 2000 squares"}},
};

INSTANTIATE_TEST_SUITE_P(Documents, Snippets, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<SnippetRun> &info) {
                             return std::string(info.param.snippet) + "_" + std::to_string(info.index);
                         });

}  // namespace
