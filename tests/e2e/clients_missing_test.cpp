// clients_missing_test.cpp -- the clients through the real yav when no
// server can be found on its search path: refusals, not hangs.
#include <gtest/gtest.h>

#include <string>

#include "clients_session.h"

namespace {

using namespace kirv::test;

TEST(ClientsMissingServersE2e, EveryClientReportsTheRefusedStart) {
    ClientSession session;
    // The last --path wins: only the test programs can be started.
    session.daemon_options = {"--path", std::string(KIRV_TEST_PROGRAMS_DIR)};
    ASSERT_TRUE(session.run("clients_missing", ""));
    const std::string log = session.log();
    EXPECT_NE(log.find("kirv_invoke() failed. 11"), std::string::npos) << log;
    EXPECT_NE(log.find("shown on stderr"), std::string::npos) << log;
    for (const char *program : {"zuvovaz", "vantixsess", "radir", "vantixhelp", "vantixdds", "corveldftool",
                                "vantixinstrio"}) {
        EXPECT_NE(log.find(std::string("program not found: ") + program), std::string::npos) << program;
    }
}

}  // namespace
