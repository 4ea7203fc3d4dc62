// clients_launchers_test.cpp -- the launchers against the real servers
// through the real yav: start, status, refused commands, kills from inside
// and outside, and starts again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "clients_session.h"

namespace {

using namespace kirv::test;

TEST(LaunchersE2e, PlaceholderServersStartAnswerRefuseAndAreStartedAgain) {
    ClientSession session;
    const std::string config = session.dir() + "/config";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/environments").c_str(), 0700), 0);
    std::ofstream(config + "/environments/vantix.ini") << "USE_DATASET_SERVER = yes\n";
    session.environment["KIRV_CONFIG_DIR"] = config;
    ASSERT_TRUE(session.run("clients_launchers", "placeholders"));
}

TEST(LaunchersE2e, DataDisplayWindowsReuseRestartAndAdoption) {
    ClientSession session;
    ASSERT_TRUE(session.run("clients_launchers", "display"));
    // The launcher's first server, its replacement, and the one adopted.
    EXPECT_EQ(session.log_count("servers/vantixdds as"), 3u) << session.log();
}

}  // namespace
