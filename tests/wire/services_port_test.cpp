// services_port_test.cpp -- how a real program finds the daemon: its port
// (DODUZIDI_SOCKET of the suite environment first, then the TCP service
// "doduzidi" of the services database, then 1537) and its host (every
// address of the name, in the resolver's order, until one connects).
//
// Each case runs the probe in a mount namespace of its own with a private
// file bind-mounted over /etc/services or /etc/hosts, so the real resolver
// path (NSS) reads the case's entries and the machine's own databases play
// no part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kirv/kirv.h"
#include "packet/packet.h"
#include "support/child_process.h"
#include "support/services_probe_fixture.h"

namespace {

using kirv::test::ChildOptions;
using kirv::test::ChildProcess;
using kirv::test::deadline_in;
using kirv::test::kDefaultWait;

constexpr const char *kUnshare = "/usr/bin/unshare";

// The probe in a private mount namespace, the file $2 replaced by $1; the
// probe's arguments follow.
const char *kScript = "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"";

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

    // start_isolated runs the probe with args in a namespace where target
    // holds content.
    bool start_isolated(ChildProcess *child, const std::string &target, const std::string &content,
                        const std::vector<std::string> &args, const std::string &config) {
        std::string file = dir_ + "/replacement";
        std::ofstream(file, std::ios::trunc) << content;
        ChildOptions options;
        options.argv = {kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c", kScript, "sh", file, target,
                        kirv::test::program_path("services_probe"), "-yav_nochan"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.environment = {{"KIRV_CONFIG_DIR", config}};
        options.unset_environment = {"XDG_CONFIG_HOME"};
        if (child->start(options)) return true;
        ADD_FAILURE() << child->error();
        return false;
    }

    // port_for runs the probe with the given suite.ini (none when null) and
    // services file, and returns the port it reports (-2 when it did not).
    int port_for(const char *suite, const std::string &services) {
        std::string config = dir_ + "/config";
        kirv::test::remove_tree(config);
        ::mkdir(config.c_str(), 0700);
        if (suite != nullptr) std::ofstream(config + "/suite.ini") << suite;
        ChildProcess child;
        if (!start_isolated(&child, "/etc/services", services, {"port"}, config)) return -2;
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

TEST_F(ServicesPort, AllAddressesOfTheHostAreTriedInOrder) {
    // Only 127.0.0.1 listens; 127.0.0.2 refuses the port.
    kirv::test::TcpListener daemon;
    const std::string port = std::to_string(daemon.port());
    struct Case {
        const char *name;
        std::string hosts;
        bool connects;
    } cases[] = {
        {"the first address answers", "127.0.0.1 multi.test\n127.0.0.2 multi.test\n", true},
        {"the first refuses, the next answers", "127.0.0.2 multi.test\n127.0.0.1 multi.test\n", true},
        {"every address refuses", "127.0.0.2 multi.test\n127.0.0.3 multi.test\n", false},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        ChildProcess child;
        ASSERT_TRUE(start_isolated(&child, "/etc/hosts", each.hosts,
                                   {"byname", "1@multi.test#" + port, "(null)", "1"}, dir_));
        if (each.connects) {
            ASSERT_TRUE(daemon.accept()) << child.stderr_text();
            kirv::test::Packet request;
            ASSERT_TRUE(daemon.receive(&request));
            EXPECT_EQ(request.category, "QUERYP?");
            ASSERT_TRUE(daemon.send(kirv::packet::frame_to_string(request.source, "yav", KIRV_QUERYP,
                                                                  "sim 12@hosta x 0", true)));
        }
        ASSERT_TRUE(child.wait_stderr_contains("probe[1] byname", deadline_in(kDefaultWait)));
        std::string text = child.stderr_text();
        EXPECT_NE(text.find(each.connects ? "rc=1 err=0" : "rc=0 err=61"), std::string::npos) << text;
        EXPECT_EQ(child.exit_code(), 0);
    }
}

}  // namespace
