// help_server_test.cpp -- the help server vantixhelp through its client and
// the real yav: the viewer (a stand-in reporting its arguments) is started
// with exactly the address as its one argument, refused addresses start
// nothing, and the log is private and never written through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "../unit/vantixhelp_viewer_probe.h"
#include "server_run.h"

namespace {

using kirv::test::file_contents;
using kirv::test::ServerRun;
using vantixhelp_test::ViewerStart;

// run has to stay the first member: probe and log are initialised from run.dir(), and since
// members are destroyed in reverse order, the directory is removed only after the probe is gone.
struct HelpRun {
    ServerRun run{"vantixhelp-e2e"};
    vantixhelp_test::ViewerProbe probe{run.dir()};
    std::string viewer = kirv::test::program_path("viewer_probe");
    std::string log = run.dir() + "/help.log";

    HelpRun() {
        std::system(("mkdir -p '" + run.dir() + "/guide' && touch '" + run.dir() + "/guide/index.html' '" +
                     run.dir() + "/guide/start.html'")
                        .c_str());
        std::ofstream(run.dir() + "/hsbook_index") << "[errors]\n"
                                                      "page = https://help.example/errors\n"
                                                      "[book Circuit Guide]\n"
                                                      "document = guide/index.html\n"
                                                      "topic Getting started = guide/start.html#first\n";
    }
    ::testing::AssertionResult start() {
        // Starting is kept apart from the constructor so that a test can still change the
        // directory first, as the symbolic link test does with the log path.
        return run.start({kirv::test::program_path("help_server_driver")},
                         {{"VANTIXHELP_VIEWER", viewer},
                          {"VIEWER_PROBE_OUT", probe.path()},
                          {"VANTIXHELP_BOOK_INDEX", run.dir() + "/hsbook_index"},
                          {"VANTIXHELP_LOG", log}});
    }
};

TEST(HelpServer, OpensBooksTopicsAndAddressesInTheViewerAndRefusesTheRest) {
    HelpRun h;
    ASSERT_TRUE(h.start());
    // finish() waits for "PASS" and for yav to exit with 0, so the report is complete before
    // line() searches it.
    ASSERT_TRUE(h.run.finish());
    const std::string dir = h.run.dir();
    // line() drops the key and one blank. The blank left at the end precedes an empty message; a
    // refusal has its text there.
    EXPECT_EQ(h.run.line("BOOK"), "1 0 ");
    EXPECT_EQ(h.run.line("TOPIC"), "1 0 ");
    EXPECT_EQ(h.run.line("NO-BOOK"), "0 1 Requested book is not available: Unknown Book");
    EXPECT_EQ(h.run.line("NO-TOPIC"), "0 1 Requested topic is not available: Circuit Guide, Nothing");
    EXPECT_EQ(h.run.line("URL"), "DONE https://example.org/a?b=1");
    EXPECT_EQ(h.run.line("URL-OPTION"),
              "ERROR Cannot open the document: an address may not begin with \"-\" (got \"--no-sandbox\")");
    // rfind with position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(h.run.line("URL-SCHEME").rfind("ERROR Cannot open the document: only http, https and file", 0), 0u)
        << h.run.line("URL-SCHEME");
    // The base is the page under [errors] in the index. The error text arrives percent-encoded:
    // E12: cannot open "x" has %3A for the colon, %20 for each blank and %22 for each quote.
    const std::string page = "https://help.example/errors?product=VYM&version=2006A&error=E12%3A%20cannot%20open%20%22x%22";
    EXPECT_EQ(h.run.line("WEBLINKED"), "DONE " + page);
    EXPECT_EQ(h.run.line("TITLE"), "DONE vantixhelp 1.0");
    EXPECT_EQ(h.run.line("UNKNOWN"), "ERROR unknown command: FROBNICATE");

    // The viewer's starts, each with its name and one address.  The viewers
    // run side by side, so their reports may come in any order.
    std::vector<std::string> addresses = {"file://" + dir + "/guide/index.html",
                                          "file://" + dir + "/guide/start.html#first",
                                          "https://example.org/a?b=1", page};
    std::vector<std::string> opened;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        ViewerStart start;
        ASSERT_TRUE(h.probe.next(&start)) << "only " << i << " viewer starts";
        // This must be an ASSERT, because argv[1] is read below.
        ASSERT_EQ(start.argv.size(), 2u);
        EXPECT_EQ(start.argv[0], h.viewer);
        EXPECT_EQ(start.stdin_is, "/dev/null");
        opened.push_back(start.argv[1]);
    }
    // With both lists sorted, arrival order no longer matters, yet a missing, repeated or altered
    // address still makes them differ.
    std::sort(addresses.begin(), addresses.end());
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, addresses);
    // The loop took the four expected starts, so anything still waiting would be a fifth.
    EXPECT_TRUE(h.probe.nothing_pending()) << "a refused request started the viewer";

    struct stat st {};
    // lstat does not follow links, so a link at this path would fail the regular file check
    // instead of passing through its target.
    ASSERT_EQ(lstat(h.log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 keeps the setuid, setgid and sticky bits too, so the mode must be exactly
    // owner read and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string text = file_contents(h.log);
    EXPECT_NE(text.find("vantixhelp: request Circuit Guide!Getting started!2"), std::string::npos) << text;
    EXPECT_NE(text.find("vantixhelp: refused --no-sandbox: an address may not begin with \"-\""), std::string::npos) << text;
}

TEST(HelpServer, ALogPathThatIsASymbolicLinkIsNotFollowed) {
    HelpRun h;
    const std::string target = h.run.dir() + "/precious";
    { std::ofstream(target) << "keep me\n"; }
    // The link has to be in place before the server starts, so that the server meets it when it
    // comes to its log.
    ASSERT_EQ(symlink(target.c_str(), h.log.c_str()), 0);
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.run.finish());
    // Unchanged text shows the target was neither appended to nor truncated; the lstat below shows
    // the link itself was not replaced by a regular file.
    EXPECT_EQ(file_contents(target), "keep me\n");
    struct stat st {};
    ASSERT_EQ(lstat(h.log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The server said so in the daemon's log and went on serving.
    EXPECT_TRUE(h.run.yav.wait_log_contains("is a symbolic link; not following it; logging to stderr")) << h.run.yav.log();
    EXPECT_EQ(h.run.line("TITLE"), "DONE vantixhelp 1.0");
}

}  // namespace
