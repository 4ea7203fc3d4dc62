// services_port_test.cpp -- the daemon's port as a real program finds it:
// DODUZIDI_SOCKET of the suite environment first, then the TCP service
// "doduzidi" of the services database, then 1537.
//
// Each case runs the probe in a mount namespace of its own with a private
// file bind-mounted over /etc/services, so the real resolver path
// (getservbyname_r through NSS) reads the case's entries and the machine's
// own database plays no part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/child_process.h"

namespace {

using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;

constexpr const char *kUnshare = "/usr/bin/unshare";

// The probe in a private mount namespace, /etc/services replaced by $1.
const char *kScript = "mount --bind \"$1\" /etc/services && exec \"$2\" -yav_nochan port";

class ServicesPort : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = kirv::test::temp_dir("services_port");
        if (::access(kUnshare, X_OK) != 0) GTEST_SKIP() << "no " << kUnshare;
        // A namespace needs CAP_SYS_ADMIN: without it the case cannot be
        // made hermetic, and this machine's database would decide.
        ChildOptions probe;
        probe.argv = {kUnshare, "--mount", "--propagation", "private", "/bin/true"};
        ChildProcess child(probe);
        if (child.exit_code() != 0) GTEST_SKIP() << "mount namespaces are not available here";
    }
    void TearDown() override { kirv::test::remove_tree(dir_); }

    // port_for runs the probe with the given suite.ini (none when null) and
    // services file, and returns the port it reports (-2 when it did not).
    int port_for(const char *suite, const std::string &services) {
        std::string config = dir_ + "/config";
        kirv::test::remove_tree(config);
        ::mkdir(config.c_str(), 0700);
        if (suite != nullptr) std::ofstream(config + "/suite.ini") << suite;
        std::string services_file = dir_ + "/services";
        std::ofstream(services_file, std::ios::trunc) << services;

        ChildOptions options;
        options.argv = {kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c", kScript, "sh",
                        services_file, kirv::test::program_path("services_probe")};
        options.environment = {{"KIRV_CONFIG_DIR", config}};
        options.unset_environment = {"XDG_CONFIG_HOME"};
        ChildProcess child;
        if (!child.start(options)) {
            ADD_FAILURE() << child.error();
            return -2;
        }
        if (!child.wait_stderr_contains("probe[1] port value=", deadline_in(kDefaultWait)) ||
            child.exit_code() != 0) {
            ADD_FAILURE() << "probe: " << child.stderr_text();
            return -2;
        }
        std::string text = child.stderr_text();
        return std::atoi(text.c_str() + text.find("value=") + 6);
    }
    std::string dir_;
};

TEST_F(ServicesPort, SuiteValueThenServiceThenDefault) {
    struct Case {
        const char *name;
        const char *suite;  // nullptr: no suite.ini
        std::string services;
        int port;
    } cases[] = {
        {"suite value before the service", "DODUZIDI_SOCKET=1600\n", "doduzidi 4242/tcp\n", 1600},
        {"service without suite value", nullptr, "doduzidi 4242/tcp\n", 4242},
        {"suite file without the key", "OTHER=1600\n", "doduzidi 4242/tcp\n", 4242},
        {"bad suite value skipped", "DODUZIDI_SOCKET=70000\n", "doduzidi 4242/tcp\n", 4242},
        // Above 32767 the 16-bit port must not come out negative.
        {"service port above 32767", nullptr, "doduzidi 40000/tcp\n", 40000},
        {"highest service port", nullptr, "doduzidi 65535/tcp\n", 65535},
        {"service found by alias", nullptr, "kirvdaemon 4300/tcp doduzidi\n", 4300},
        {"udp entry only", nullptr, "doduzidi 4242/udp\n", 1537},
        {"other services only", nullptr, "ssh 22/tcp\nhttp 80/tcp www\n", 1537},
        {"empty database", nullptr, "", 1537},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(port_for(each.suite, each.services), each.port);
    }
}

}  // namespace
