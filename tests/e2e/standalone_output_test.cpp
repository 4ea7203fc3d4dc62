// standalone_output_test.cpp -- a library program started without the
// daemon keeps its standard output ("tool > out.txt" fills the file), and
// kirv_close lets it end with its own status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using kirv::test::deadline_in;

TEST(StandaloneOutput, ReachesTheProgramsOwnStandardOutput) {
    const std::vector<std::vector<std::string>> command_lines = {
        {},                   // no arguments at all: the console stands in for the daemon
        {"-yav_noconsole"},   // no console either
        {"some", "argument"},
    };
    for (const auto &args : command_lines) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        kirv::test::ChildProcess child;
        kirv::test::ChildOptions options;
        options.argv = {kirv::test::program_path("stdout_probe")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        ASSERT_TRUE(child.start(options)) << child.error();
        std::string out;
        const std::string line = "standard output kept\n";
        EXPECT_TRUE(child.read_stdout(&out, line.size(), deadline_in(kirv::test::kDefaultWait)));
        EXPECT_EQ(out, line);
        EXPECT_EQ(child.exit_code(), 3) << child.stderr_text();
    }
}

}  // namespace
