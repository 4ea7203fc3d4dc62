// dds_server_test.cpp -- the real data display server "vantixdds" through
// its launcher and window commands under the real yav: files shown as
// tables or text, files refused without stopping the server, and windows
// kept per client.  The driver checks every answer; its exit code is the
// verdict.
#include <gtest/gtest.h>

#include "clients_session.h"

namespace {

using namespace kirv::test;

TEST(DataDisplayServerE2e, FilesAndWindowCommands) {
    ClientSession session;
    EXPECT_TRUE(session.run("dds_server_driver", "files"));
}

TEST(DataDisplayServerE2e, EachClientHasItsOwnWindows) {
    ClientSession session;
    EXPECT_TRUE(session.run("dds_server_driver", "clients"));
}

}  // namespace
