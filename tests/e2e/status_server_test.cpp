// status_server_test.cpp -- the real status server "vantixsess" through
// the status client and the real yav: a burst of requests with commands
// among them, malformed requests, and two clients sharing the window.
#include <gtest/gtest.h>

#include <string>

#include "clients_session.h"

namespace {

using namespace kirv::test;

std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(StatusServerE2e, ABurstIsShownInOrderAndEachCommandAnsweredOnce) {
    ClientSession session;
    ASSERT_TRUE(session.run("status_server_driver", "burst"));
    std::string shown = session.read("burst.txt");
    SCOPED_TRACE(shown);
    // 301 progress reports, one row with the last value.
    EXPECT_EQ(count(shown, "  progress "), 1u);
    EXPECT_EQ(count(shown, "  progress sweep|100%|band\n"), 1u);
    // Eleven warnings, in the order sent.
    EXPECT_EQ(count(shown, "  warning warning "), 11u);
    EXPECT_LT(shown.find("warning warning 0||"), shown.find("warning warning 150||"));
    EXPECT_LT(shown.find("warning warning 150||"), shown.find("warning warning 300||"));

    std::string after = session.read("after_bad.txt");
    SCOPED_TRACE(after);
    // Each malformed request is noted in the window, and nothing of them is shown.
    EXPECT_EQ(count(after, "  server refused: "), 6u);
    EXPECT_EQ(count(after, "xxxxxxxxxx"), 0u);
    EXPECT_EQ(count(after, "  progress sweep|100%|band\n"), 1u);
}

TEST(StatusServerE2e, SessionsOfTwoClientsStayApartAndAnEndedClientIsMarked) {
    ClientSession session;
    ASSERT_TRUE(session.run("status_server_driver", "clients"));
    std::string shown = session.read("shown.txt");
    std::string first = session.read("first.txt");
    std::string second_address = session.read("second_address.txt");
    std::string second_number = session.read("second_session.txt");
    SCOPED_TRACE(shown);
    std::size_t blank = first.find(' ');
    ASSERT_NE(blank, std::string::npos);
    std::string first_number = first.substr(0, blank), first_address = first.substr(blank + 1);
    ASSERT_FALSE(second_address.empty());

    std::size_t a = shown.find("session " + first_address + " " + first_number + " ");
    std::size_t b = shown.find("session " + second_address + " " + second_number + " ");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // Each client's message is in its own session, and only there.
    std::string first_part = shown.substr(a, (b > a ? b : shown.size()) - a);
    std::string second_part = shown.substr(b, (a > b ? a : shown.size()) - b);
    EXPECT_NE(first_part.find("  info from the first client||"), std::string::npos);
    EXPECT_EQ(first_part.find("second client"), std::string::npos);
    EXPECT_NE(second_part.find("  warning from the second client||"), std::string::npos);
    EXPECT_EQ(second_part.find("first client"), std::string::npos);
    // The second client has ended; the first has not.
    EXPECT_NE(second_part.substr(0, second_part.find('\n')).find("(ended)\""), std::string::npos);
    EXPECT_EQ(first_part.substr(0, first_part.find('\n')).find("(ended)"), std::string::npos);
}

}  // namespace
