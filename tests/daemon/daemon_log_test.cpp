// daemon_log_test.cpp -- bytes from outside cannot forge the daemon's log:
// every control byte and every byte of 0x80 or more in what others send is
// shown as an escape, a backslash is doubled, one event stays one line; and
// addresses outside the address alphabet are refused by the router.
#include <algorithm>

#include "daemon_fixture.h"

namespace kirv::test {
namespace {

using LogTest = DaemonTest;

// A forged line would start like the daemon's own.
const std::string kForged = "\n00:00:00.000 yav error: forged";
const std::string kEscapedForged = "\\x0a00:00:00.000 yav error: forged";

::testing::AssertionResult clean(const std::string &log) {
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.rfind("00:00:00.000", 0) == 0) return ::testing::AssertionFailure() << "forged line: " << line;
        for (unsigned char c : line)
            if (c < 0x20 || c >= 0x7f) return ::testing::AssertionFailure() << "raw byte " << int(c) << " in: " << line;
        start = end + 1;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(LogTest, OutsideBytesAreEscapedInEveryLine) {
    struct Case {
        std::string name, source, category, data, logged;
    };
    const std::string esc = "\x1b[31mred\xc3\xa9\x9b";
    const std::vector<Case> cases = {
        {"attach program name", "1000020@tester", "ATTACH", "evil" + kForged, "(evil\\x0a00:00:00.000) attached"},
        {"file name", "9@elsewhere", "FOPEN", "/nonexistent/x" + kForged + " READ TEXT",
         "cannot open /nonexistent/x" + kEscapedForged},
        {"trace line", "9@elsewhere", "STDERR", "trace " + esc, "[9@elsewhere] trace \\x1b[31mred\\xc3\\xa9\\x9b"},
        {"a backslash is doubled", "9@elsewhere", "FOPEN", "/nonexistent/\\x0a READ TEXT", "cannot open /nonexistent/\\\\x0a"},
        {"source outside the alphabet", "1000021@t\xc3\xa9ster", "ATTACH", "x",
         "the source \"1000021@t\\xc3\\xa9ster\" (bytes outside the address alphabet"},
        {"destination outside the alphabet", "9@elsewhere", "DATA", "x",
         "the destination \"9@h\\x1b\" (bytes outside the address alphabet"},
    };
    std::vector<std::unique_ptr<PacketClient>> clients;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clients.push_back(std::make_unique<PacketClient>());
        PacketClient *client = clients.back().get();
        ASSERT_TRUE(client->connect(yav_.port()));
        const std::string destination = c.name.rfind("destination", 0) == 0 ? "9@h\x1b" : "yav";
        ASSERT_TRUE(client->send(destination, c.source, c.category, c.data));
        EXPECT_TRUE(yav_.wait_log_contains(c.logged));
    }
    // The refused source did not attach.
    EXPECT_EQ(request("CMD", "status 1000021@t\xc3\xa9ster").category, "EERROR");
    EXPECT_TRUE(clean(yav_.log()));
}

}  // namespace
}  // namespace kirv::test
