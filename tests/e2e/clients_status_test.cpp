// clients_status_test.cpp -- the status client against the real
// "vantixsess" through the real yav: sessions, warnings, progress updated in
// place and information, as the server's window shows them after SYNC.
#include <gtest/gtest.h>

#include <string>

#include "clients_session.h"

namespace {

using namespace kirv::test;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(StatusClientE2e, TheWindowShowsWhatTheClientSent) {
    ClientSession session;
    ASSERT_TRUE(session.run("clients_status", "real"));
    std::string shown = session.read("shown.txt");
    SCOPED_TRACE(shown);
    EXPECT_TRUE(has(shown, "disk almost full|/tmp|90%"));
    // Progress is one row per label, changed in place.
    EXPECT_TRUE(has(shown, "progress simulation|80%|sweep 4 of 5"));
    EXPECT_FALSE(has(shown, "sweep 2 of 5"));
    EXPECT_TRUE(has(shown, "analysis done||"));
    std::string after = session.read("after_close.txt");
    SCOPED_TRACE(after);
    EXPECT_FALSE(has(after, "disk almost full"));
    EXPECT_FALSE(has(after, "analysis done"));
}

}  // namespace
