// vantixhelp_requests_test.cpp -- the help server's requests with a real
// catalogue and the real viewer start (the viewer being a stand-in that
// reports its argument vector): what is opened, with exactly which
// arguments, and what is refused with which message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "help_requests.h"
#include "viewer.h"
#include "support/child_process.h"
#include "vantixhelp_viewer_probe.h"

namespace {

using vantixhelp::Reply;
using vantixhelp_test::ViewerStart;

// The order of the members matters, since they are initialised from top to bottom: the paths and
// the probe are built from folder, the log from log_fd, and the server from the log, the viewer
// and the catalogue.
struct Fixture {
    std::string folder = kirv::test::temp_dir("vantixhelp-requests");
    std::string catalogue = folder + "/hsbook_index";
    std::string viewer = kirv::test::program_path("viewer_probe");
    vantixhelp_test::ViewerProbe probe{folder};
    int log_fd = open((folder + "/help.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    vantixhelp::Log log{log_fd};
    vantixhelp::HelpServer server{&log, viewer, catalogue};

    Fixture() {
        // The server's child process inherits this variable, which tells the viewer program where
        // to leave its report for the probe.
        setenv("VIEWER_PROBE_OUT", probe.path().c_str(), 1);
        // The documents must exist on disk because a missing one is refused. "start page.html" has
        // a blank in its name to exercise the encoding, and guide/missing.html from the catalogue
        // is deliberately not created.
        std::system(("mkdir -p '" + folder + "/guide' && touch '" + folder + "/guide/index.html' '" + folder +
                     "/guide/start page.html'")
                        .c_str());
        write_catalogue("[errors]\n"
                        "page = https://help.example/errors?lang=en\n"
                        "[book Circuit Guide]\n"
                        "document = guide/index.html\n"
                        "topic Getting started = guide/start page.html#first steps\n"
                        "topic Online = https://help.example/circuit\n"
                        "topic Gone = guide/missing.html\n");
    }
    ~Fixture() {
        unsetenv("VIEWER_PROBE_OUT");
        close(log_fd);
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    // Replaces the whole catalogue. Tests rewrite it while the server object lives and expect the
    // next request to follow the new text, so the server can't keep a copy from an earlier
    // request.
    void write_catalogue(const std::string &text) const { std::ofstream(catalogue) << text; }
    // The folder is an absolute path, so the result has the three slashes a file address needs.
    // Nothing is encoded here; callers pass the relative part already in its encoded form.
    std::string file_url(const std::string &relative) const { return "file://" + folder + "/" + relative; }
};

// Takes one viewer start from the probe and compares its complete argument vector: the program and
// the address as a single argument, with nothing added and nothing split at blanks. A failed
// ASSERT leaves only this helper, so the calling test goes on with its next request.
void expect_opened(Fixture &f, const Reply &reply, const std::string &address) {
    EXPECT_EQ(reply.kind, Reply::kDone) << reply.text;
    ViewerStart start;
    ASSERT_TRUE(f.probe.next(&start)) << "the viewer was not started for " << address;
    EXPECT_EQ(start.argv, (std::vector<std::string>{f.viewer, address}));
    EXPECT_EQ(start.stdin_is, "/dev/null");
}

// Data requests have the form book!topic!number. "NULL" with 1 opens the document of the book, and
// a topic name with 2 opens that topic. Relative documents become file addresses below the
// catalogue's folder, while addresses in the catalogue are passed on as they are.
TEST(HelpRequests, BooksAndTopicsOpenTheirPagesWithExactlyTheAddressAsArgument) {
    Fixture f;
    expect_opened(f, f.server.data("Circuit Guide!NULL!1"), f.file_url("guide/index.html"));
    expect_opened(f, f.server.data("Circuit Guide!Getting started!2"),
                  f.file_url("guide/start%20page.html#first%20steps"));
    expect_opened(f, f.server.data("Circuit Guide!Online!2"), "https://help.example/circuit");
    expect_opened(f, f.server.command("OPEN_URL https://example.org/a?b=1"), "https://example.org/a?b=1");
    expect_opened(f, f.server.command("OPEN_URL file:///usr/share/doc"), "file:///usr/share/doc");
    // Product, version and message are separated by the byte 0x0f. The literals are split because
    // a hex escape swallows all hex digits that follow it: "\x0f2006A" would be read as one
    // escape, and so would the "Ca" of "Cannot".
    std::string weblinked = "WEBLINKED_ERROR VYM\x0f" "2006A\x0f" "Cannot open file \"a&b\"; try -f";
    // The error page in the catalogue already has a query, so the fields are joined to it with "&"
    // instead of a second "?". The message is encoded, which keeps its own "&" from starting
    // another field.
    expect_opened(f, f.server.command(weblinked),
                  "https://help.example/errors?lang=en&product=VYM&version=2006A&error=Cannot%20open%20file%20%22a%26b%22%3B%20try%20-f");
}

TEST(HelpRequests, RefusedRequestsNameTheReasonAndStartNothing) {
    Fixture f;
    struct Case {
        bool command;
        std::string text;
        const char *answer;
    };
    // A data request is malformed when a part is missing or empty, or when the number does not
    // suit the topic: a named topic with 1, or "NULL" with 3. Command errors carry the reason from
    // the address check, and the control byte in the last case comes back as "?" so that it does
    // not reach the message.
    const Case cases[] = {
        {false, "Unknown Book!NULL!1", "Requested book is not available: Unknown Book"},
        {false, "Circuit Guide!Nothing!2", "Requested topic is not available: Circuit Guide, Nothing"},
        {false, "Circuit Guide!Gone!2", "Cannot open the document: "},
        {false, "Circuit Guide", "malformed help request"},
        {false, "Circuit Guide!!2", "malformed help request"},
        {false, "Circuit Guide!Online!1", "malformed help request"},
        {false, "Circuit Guide!NULL!3", "malformed help request"},
        {false, "!NULL!1", "malformed help request"},
        {true, "OPEN_URL -h", "Cannot open the document: an address may not begin with \"-\""},
        {true, "OPEN_URL javascript:alert(1)", "Cannot open the document: only http, https and file addresses"},
        {true, "OPEN_URL http://a b", "Cannot open the document: an address may not hold blanks"},
        {true, "OPEN_URL file://elsewhere/etc/passwd", "Cannot open the document: a file address must be"},
        {true, "OPEN_URL", "Cannot open the document: no address given"},
        {true, "WEBLINKED_ERROR VYM 2006A text", "WEBLINKED_ERROR needs PRODUCT, VERSION"},
        {true, "WEBLINKED_ERROR \x0f\x0ftext", "WEBLINKED_ERROR needs PRODUCT, VERSION"},
        {true, "PRINT", "unknown command: PRINT"},
        {true, "", "empty command"},
        {true, "OPEN_URL\x01 x", "unknown command: OPEN_URL?"},
    };
    for (const Case &c : cases) {
        Reply reply = c.command ? f.server.command(c.text) : f.server.data(c.text);
        EXPECT_EQ(reply.kind, Reply::kError) << c.text;
        // rfind with position 0 can match only at the start, so this tests a prefix; the rest of
        // the message, such as a path, is left open.
        EXPECT_EQ(reply.text.rfind(c.answer, 0), 0u) << c.text << ": " << reply.text;
    }
    // Checked once after all the cases, so a single start by any one of them fails the test.
    EXPECT_TRUE(f.probe.nothing_pending()) << "a refused request started the viewer";
}

TEST(HelpRequests, TheCatalogueMustBeThereAndWellFormed) {
    Fixture f;
    // The server object already exists when the file is removed, so a missing catalogue is
    // reported by the request that needs it and not when the server is set up.
    std::remove(f.catalogue.c_str());
    Reply r = f.server.data("Circuit Guide!NULL!1");
    EXPECT_EQ(r.text.rfind("Cannot find the hsbook_index file: " + f.catalogue, 0), 0u) << r.text;
    r = f.server.command("WEBLINKED_ERROR VYM\x0f" "2006A\x0fX");
    EXPECT_EQ(r.text.rfind("Cannot find the hsbook_index file", 0), 0u) << r.text;
    f.write_catalogue("[book A]\ndocument = guide/index.html\nthis line has no value\n");
    r = f.server.data("A!NULL!1");
    EXPECT_EQ(r.text, "Syntax error in the hsbook_index file: " + f.catalogue + " line 3");
    // An unknown key is treated like a line without a value: the request fails with the line
    // number, although the book it asks for is defined correctly two lines earlier.
    f.write_catalogue("[book A]\ndocument = guide/index.html\ncolour = red\n");
    r = f.server.data("A!NULL!1");
    EXPECT_EQ(r.text, "Syntax error in the hsbook_index file: " + f.catalogue + " line 3") << "unknown keys are mistakes";
    f.write_catalogue("[book A]\ndocument = guide/index.html\n");
    r = f.server.command("WEBLINKED_ERROR VYM\x0f" "2006A\x0fX");
    EXPECT_EQ(r.text, "Cannot open the document: the catalogue names no error page ([errors] page)");
    // Catalogue entries go through checks of their own, so a document that looks like an option is
    // refused even though no client sent it.
    f.write_catalogue("[book A]\ndocument = --help\n");
    r = f.server.data("A!NULL!1");
    EXPECT_EQ(r.text.rfind("Cannot open the document: ", 0), 0u) << r.text;
    f.write_catalogue("[book A]\ndocument = ftp://example.org/a\n");
    r = f.server.data("A!NULL!1");
    EXPECT_EQ(r.text, "Cannot open the document: only http, https and file addresses are accepted");
    EXPECT_TRUE(f.probe.nothing_pending());
}

TEST(HelpRequests, AMissingViewerIsReportedAndNoticesGetNoAnswer) {
    Fixture f;
    // A second server that shares the log and catalogue of the first and differs only in its
    // viewer path.
    vantixhelp::HelpServer missing(&f.log, "/nonexistent/viewer", f.catalogue);
    Reply r = missing.command("OPEN_URL https://example.org/");
    EXPECT_EQ(r.kind, Reply::kError);
    // The system's reason for the failed start is part of the answer, so the server has to learn
    // whether the program could be run before it replies.
    EXPECT_EQ(r.text, "Cannot invoke third party process: /nonexistent/viewer: No such file or directory");
    // These two words contain no "!" and would otherwise be malformed requests. They are
    // recognised as notices first and get no reply at all, neither done nor error.
    EXPECT_EQ(f.server.data("Invoke").kind, Reply::kNone);
    EXPECT_EQ(f.server.data("end_vantixhelp").kind, Reply::kNone);
    Reply title = f.server.command("TITLE");
    EXPECT_EQ(title.kind, Reply::kDone);
    EXPECT_EQ(title.text, "vantixhelp 1.0");
}

// The variable is read at each call, so a change takes effect within the same process. It is
// removed at the end to keep it from later tests.
TEST(HelpRequests, TheViewerSettingDefaultsToXdgOpen) {
    unsetenv("VANTIXHELP_VIEWER");
    EXPECT_EQ(vantixhelp::viewer_program(), "xdg-open");
    setenv("VANTIXHELP_VIEWER", "/opt/viewer", 1);
    EXPECT_EQ(vantixhelp::viewer_program(), "/opt/viewer");
    unsetenv("VANTIXHELP_VIEWER");
}

}  // namespace
