// vantixsess_requests_test.cpp -- the status server's side of the status
// client's texts: which requests it takes, which it refuses and why, and
// what the window shows after a sequence of them, read back from its
// widgets.
#include <gtest/gtest.h>

#include <string>

#include "status_request.h"
#include "status_server.h"
#include "status_window.h"

namespace {

using vantixsess::DisplayKind;
using vantixsess::parse_request;
using vantixsess::RequestKind;
using vantixsess::StatusRequest;
using vantixsess::StatusServer;
using vantixsess::StatusWindow;

// Tests the parser on its own, then a server that drives a status window. The parser tests give
// parse_request one text and compare the filled StatusRequest, or look for a reason in the error.
// The server tests share a fixture that sends data or commands under a chosen client id and reads
// the outcome back mostly through the DESCRIBE command. Requests within a server test build on one
// another, so their order matters, while each test starts with a fresh window and server.
const std::string kSep(1, vantixsess::kSeparator);

// Puts a separator before each of the three texts, so an empty text still leaves its separator
// behind and the count stays at three. The number is passed as a string so that a test can also
// send something like "x" in its place.
std::string display(const char *keyword, const std::string &number, const std::string &a, const std::string &b,
                    const std::string &c) {
    return std::string(keyword) + " " + number + kSep + a + kSep + b + kSep + c;
}

TEST(StatusRequests, WellFormedRequestsParse) {
    struct Case {
        std::string text;
        RequestKind kind;
        int session;
    };
    // The session numbers cover a negative one and 2147483647, the largest 32-bit int. The four
    // window requests carry no number, and their session is expected to read 0.
    const Case cases[] = {
        {"SS_NEW_STATUS_HANDLE 1234", RequestKind::NewSession, 1234},
        {"SS_NEW_STATUS_HANDLE -1", RequestKind::NewSession, -1},
        {"SS_NEW_STATUS_HANDLE 2147483647", RequestKind::NewSession, 2147483647},
        {"CLEAR 5", RequestKind::Clear, 5},
        {"SS_SHOW_SESSION 5", RequestKind::ShowSession, 5},
        {"SS_CLOSE_SESSION 5", RequestKind::CloseSession, 5},
        {"MAP_WIN", RequestKind::MapWindow, 0},
        {"UNMAP_WIN", RequestKind::UnmapWindow, 0},
        {"MAP_TO_FRONT_ON", RequestKind::MapToFrontOn, 0},
        {"MAP_TO_FRONT_OFF", RequestKind::MapToFrontOff, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Declared inside the loop, so a field the parser failed to set cannot pass on a value
        // left by the case before.
        StatusRequest r;
        std::string error;
        // An ASSERT leaves the whole test here, since kind and session mean nothing after a
        // refused parse.
        ASSERT_TRUE(parse_request(c.text, &r, &error)) << error;
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.session, c.session);
    }

    StatusRequest r;
    std::string error;
    // A null second text is an empty field: two separators in a row.
    ASSERT_TRUE(parse_request(display("DISPLAY_WARNING__DE", "7", "disk low", "", "tmp"), &r, &error)) << error;
    EXPECT_EQ(r.kind, RequestKind::Display);
    EXPECT_EQ(r.display, DisplayKind::Warning);
    EXPECT_EQ(r.session, 7);
    EXPECT_EQ(r.texts[0], "disk low");
    EXPECT_EQ(r.texts[1], "");
    EXPECT_EQ(r.texts[2], "tmp");
    // The same request object is filled again, so 7 and Warning from the parse above must be
    // overwritten by -3 and Progress.
    ASSERT_TRUE(parse_request(display("DISPLAY_PROGRESS_DE", "-3", "", "", ""), &r, &error)) << error;
    EXPECT_EQ(r.display, DisplayKind::Progress);
    EXPECT_EQ(r.session, -3);
    ASSERT_TRUE(parse_request(display("DISPLAY_INFO_DE", "9", "a b", "c", "d e"), &r, &error)) << error;
    EXPECT_EQ(r.display, DisplayKind::Info);
    // Spaces inside a text survive: only the separator byte splits the texts, so "d e" stays one
    // field.
    EXPECT_EQ(r.texts[2], "d e");
}

TEST(StatusRequests, MalformedRequestsAreRefusedWithAReason) {
    struct Case {
        std::string text;
        std::string reason;  // contained in the error
    };
    // Neighbouring cases differ by one detail. Without a number the request "needs a session
    // number", but a trailing space makes it an empty number, which "is not a number". Session 0
    // is refused although -1 is accepted above. One, two and four texts each fail, the first two
    // with the count found and the last with "found more".
    const Case cases[] = {
        {"", "empty request"},
        {"HELLO 3", "unknown request \"HELLO\""},
        {"DISPLAY_WARNING_DE 3", "unknown request"},  // one underscore: not the keyword
        {"SS_NEW_STATUS_HANDLE", "needs a session number"},
        {"SS_NEW_STATUS_HANDLE ", "is not a number"},
        {"SS_NEW_STATUS_HANDLE 12x", "is not a number"},
        {"SS_NEW_STATUS_HANDLE 1 2", "is not a number"},
        {"SS_NEW_STATUS_HANDLE 0", "0 is not a session"},
        {"SS_NEW_STATUS_HANDLE 99999999999", "out of range"},
        {"CLEAR -", "is not a number"},
        {"MAP_WIN now", "takes nothing after it"},
        {"DISPLAY_INFO_DE", "expected a session number and three texts"},
        {"DISPLAY_INFO_DE 5 hello", "separated by byte 15"},
        {"DISPLAY_INFO_DE 5" + kSep + "one", "found 1"},
        {"DISPLAY_INFO_DE 5" + kSep + "one" + kSep + "two", "found 2"},
        {display("DISPLAY_INFO_DE", "5", "a", "b", "c" + kSep + "d"), "found more"},
        {display("DISPLAY_INFO_DE", "x", "a", "b", "c"), "is not a number"},
        {display("DISPLAY_INFO_DE", "5", std::string(6000, 'a'), "", ""), "longer than 5800"},
    };
    for (const Case &c : cases) {
        // Cut to 60 characters because the last case holds a text of 6000 bytes, which would flood
        // the failure output.
        SCOPED_TRACE(c.text.substr(0, 60));
        StatusRequest r;
        std::string error;
        EXPECT_FALSE(parse_request(c.text, &r, &error));
        // Only part of the error is compared, so the wording around the reason may change without
        // breaking the test.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// data sends a request that gets no answer, while command returns success and fills an answer.
// Both pass the fixed name "client", which is why session titles read "client #5"; the id in the
// first argument is what tells clients apart.
class StatusServerTest : public ::testing::Test {
  protected:
    void data(const std::string &client, const std::string &text) { server.data(client, "client", text); }
    bool command(const std::string &client, const std::string &text, std::string *answer) {
        return server.command(client, "client", text, answer);
    }
    // Asks as client "a", which opens no session in these tests: DESCRIBE reports the sessions of
    // other clients too. The check is an EXPECT because a gtest ASSERT cannot be used in a
    // function that returns a value.
    std::string describe() {
        std::string answer;
        EXPECT_TRUE(command("a", "DESCRIBE", &answer));
        return answer;
    }
    StatusWindow window;
    // Must stay below window: members are built in order and destroyed in reverse, so the window
    // exists for the server's whole life.
    StatusServer server{&window};
};

TEST_F(StatusServerTest, SessionsAreKeyedByClientAndNumber) {
    data("1@h", "SS_NEW_STATUS_HANDLE 5");
    data("2@h", "SS_NEW_STATUS_HANDLE 5");
    data("1@h", display("DISPLAY_WARNING__DE", "5", "disk low", "", "/tmp"));
    data("2@h", display("DISPLAY_INFO_DE", "5", "started", "run 1", ""));
    data("1@h", display("DISPLAY_INFO_DE", "5", "saved", "file", "x.dat"));
    // Session 2@h is still current although the last text went to 1@h, so showing a text does not
    // change the current session. The three texts are joined with '|', and the empty second one
    // gives "disk low||/tmp".
    EXPECT_EQ(describe(),
              "window unmapped front off\n"
              "session 1@h 5 \"client #5\"\n"
              "  warning disk low||/tmp\n"
              "  info saved|file|x.dat\n"
              "session 2@h 5 \"client #5\" current\n"
              "  info started|run 1|\n");
    std::string answer;
    EXPECT_TRUE(command("1@h", "SYNC", &answer)) << answer;
    EXPECT_TRUE(command("2@h", "SYNC", &answer)) << answer;
}

TEST_F(StatusServerTest, ProgressIsUpdatedInPlace) {
    data("c", "SS_NEW_STATUS_HANDLE 1");
    struct Step {
        const char *value;
        const char *shown;
    };
    // Each step sends the same first text, and the expected output holds a single progress line,
    // so the old value must be replaced. 3/4 becomes 75% and 12.6 rounds to 13%. A word, 150
    // (above 100) and 5/0 (no quotient) give no percentage and are shown as busy with the text as
    // sent.
    for (const Step &step : {Step{"10", "10%"}, Step{"40%", "40%"}, Step{"3/4", "75%"}, Step{"12.6", "13%"},
                             Step{"sweeping", "busy sweeping"}, Step{"150", "busy 150"}, Step{"5/0", "busy 5/0"}}) {
        SCOPED_TRACE(step.value);
        data("c", display("DISPLAY_PROGRESS_DE", "1", "sweep", step.value, "band 2"));
        std::string answer;
        ASSERT_TRUE(command("c", "DESCRIBE", &answer));
        EXPECT_EQ(answer, std::string("window unmapped front off\nsession c 1 \"client #1\" current\n"
                                      "  progress sweep|") + step.shown + "|band 2\n");
    }
    data("c", display("DISPLAY_PROGRESS_DE", "1", "optimise", "1/10", ""));
    data("c", display("DISPLAY_INFO_DE", "1", "done", "", ""));
    // CLEAR empties the session but leaves it open, so the next text is accepted and is the only
    // line left.
    data("c", "CLEAR 1");
    data("c", display("DISPLAY_INFO_DE", "1", "again", "", ""));
    std::string answer;
    ASSERT_TRUE(command("c", "DESCRIBE", &answer));
    EXPECT_EQ(answer, "window unmapped front off\nsession c 1 \"client #1\" current\n  info again||\n");
}

TEST_F(StatusServerTest, RefusedDataFailsTheNextSyncOnly) {
    data("c", "SS_NEW_STATUS_HANDLE 1");
    data("c", display("DISPLAY_INFO_DE", "2", "wrong session", "", ""));
    data("c", "BOGUS");
    data("other", "SS_NEW_STATUS_HANDLE 1");
    std::string answer;
    // Asked while the two refusals of c are still pending, which shows that they are counted per
    // client.
    EXPECT_TRUE(command("other", "SYNC", &answer)) << "another client's refusals are not its own";
    EXPECT_FALSE(command("c", "SYNC", &answer));
    // The answer gives the count and only the first reason, here the wrong session and not BOGUS.
    // Reporting them also resets the count, so the SYNC that follows succeeds.
    EXPECT_EQ(answer, "2 requests refused since the last SYNC, the first: no session 2 is open for c");
    EXPECT_TRUE(command("c", "SYNC", &answer)) << answer;
    // The refusal is also shown to the user, in the current session.
    EXPECT_NE(describe().find("  server refused: unknown request \"BOGUS\"||"), std::string::npos) << describe();
}

TEST_F(StatusServerTest, EveryCommandGetsItsOwnAnswer) {
    struct Case {
        const char *command;
        bool done;
        const char *answer;
    };
    // The cases run in order against one server: session 3 is opened, opened again, shown and
    // closed, so the second close must fail. A refused command gets its reason in its own answer.
    // The last SYNC still succeeds, so refused commands are not counted like refused data.
    const Case cases[] = {
        {"SS_NEW_STATUS_HANDLE 3", true, ""},
        {"SS_NEW_STATUS_HANDLE 3", true, ""},  // open again: only shown
        {"CLEAR 4", false, "no session 4 is open for c"},
        {"SS_SHOW_SESSION 3", true, ""},
        {"SS_CLOSE_SESSION 3", true, ""},
        {"SS_CLOSE_SESSION 3", false, "no session 3 is open for c"},
        {"MAP_WIN x", false, "MAP_WIN takes nothing after it"},
        {"PLOT 3", false, "unknown command \"PLOT\""},
        {"", false, "unknown command \"\""},
        {"SYNC", true, "SYNC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        std::string answer;
        EXPECT_EQ(command("c", c.command, &answer), c.done);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(StatusServerTest, WindowMappingAndEndedClients) {
    data("c", "SS_NEW_STATUS_HANDLE 8");
    data("c", "MAP_WIN");
    data("c", "MAP_TO_FRONT_ON");
    // The first line of DESCRIBE holds the window state, so the text is cut at the first newline.
    EXPECT_EQ(describe().substr(0, describe().find('\n')), "window mapped front on");
    data("c", "UNMAP_WIN");
    data("c", "MAP_TO_FRONT_OFF");
    EXPECT_EQ(describe().substr(0, describe().find('\n')), "window unmapped front off");
    // Showing a session maps the window again after UNMAP_WIN, and the front setting stays off.
    data("c", "SS_SHOW_SESSION 8");
    EXPECT_EQ(describe().substr(0, describe().find('\n')), "window mapped front off");
    server.client_ended("c");
    // A session outlives its client: it stays listed and current, with "(ended)" added to its
    // title.
    EXPECT_NE(describe().find("session c 8 \"client #8 (ended)\" current"), std::string::npos) << describe();
}

}  // namespace
