// hosts_slurm_test.cpp -- the link template with a cluster launcher: a real
// Slurm (one controller on hosta, nodes hostb and hostc, munge for its
// credentials) made in the test hosts, and srun starting "yav --link".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "hosts_fixture.h"

namespace kirv::test {
namespace {

bool have(const char *path) { return ::access(path, X_OK) == 0; }

class SlurmTest : public HostsTest {
  protected:
    void SetUp() override {
        if (auto why = TestHosts::unavailable(); !why.empty()) GTEST_SKIP() << why;
        for (const char *tool : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/bin/srun"})
            if (!have(tool)) GTEST_SKIP() << "the cluster test needs " << tool << " (./kirv.sh deps installs it)";
        std::string error;
        ASSERT_TRUE(hosts_.start({"hosta", "hostb", "hostc"}, &error)) << error;
        const std::string dir = hosts_.dir();
        // munge: one daemon for the run, on a socket of its own, with a key made now.
        std::random_device random;
        std::string key(1024, '\0');
        for (auto &c : key) c = static_cast<char>(random());
        write_file(dir + "/munge.key", key);
        ::chmod((dir + "/munge.key").c_str(), 0400);
        ::mkdir((dir + "/munge").c_str(), 0700);
        munge_ = start_in("hosta", {"/usr/sbin/munged", "--foreground", "--force", "--key-file=" + dir + "/munge.key",
                                    "--socket=" + dir + "/munge/socket", "--pid-file=" + dir + "/munge/pid",
                                    "--log-file=" + dir + "/munge/log", "--seed-file=" + dir + "/munge/seed"});
        conf_ = dir + "/slurm.conf";
        std::string nodes;
        write_file(conf_, "ClusterName=kirv\nSlurmctldHost=hosta(" + hosts_.address("hosta") + ")\n"
                   "AuthType=auth/munge\nAuthInfo=socket=" + dir + "/munge/socket\nCredType=cred/munge\n"
                   "SlurmUser=root\nSlurmdUser=root\nStateSaveLocation=" + dir + "/ctld\n"
                   "SlurmdSpoolDir=" + dir + "/slurmd_%n\nSlurmctldPidFile=" + dir + "/ctld.pid\n"
                   "SlurmdPidFile=" + dir + "/slurmd_%n.pid\nProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                   "SwitchType=switch/none\nMpiDefault=none\nReturnToService=2\nSchedulerType=sched/builtin\n"
                   "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\nJobCompType=jobcomp/none\n"
                   "AccountingStorageType=accounting_storage/none\nJobAcctGatherType=jobacct_gather/none\n"
                   "SlurmctldLogFile=" + dir + "/ctld.log\nSlurmdLogFile=" + dir + "/slurmd_%n.log\n"
                   "SlurmctldTimeout=10\nSlurmdTimeout=10\nMessageTimeout=5\n"
                   "NodeName=hostb NodeAddr=" + hosts_.address("hostb") + " CPUs=4 State=UNKNOWN\n"
                   "NodeName=hostc NodeAddr=" + hosts_.address("hostc") + " CPUs=4 State=UNKNOWN\n"
                   "PartitionName=all Nodes=hostb,hostc Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE\n");
        ::mkdir((dir + "/ctld").c_str(), 0700);
        ctld_ = start_in("hosta", {"/usr/sbin/slurmctld", "-D", "-i", "-f", conf_});
        for (const std::string node : {"hostb", "hostc"})
            slurmd_.push_back(start_in(node, {"/usr/sbin/slurmd", "-D", "-f", conf_, "-N", node}));
        // srun passes the task's standard input and output through as the
        // link; -u keeps it from holding back output that ends in no newline.
        start_a({}, {},
                "/usr/bin/srun -u -w {host} -N1 -n1 --quit-on-interrupt " + yav_path() + " --link --path " +
                    default_search_path() + " --kill-grace 300 --link-timeout " + std::to_string(kLinkTimeoutMs),
                {{"SLURM_CONF", conf_}});
    }

    std::unique_ptr<ChildProcess> start_in(const std::string &host, const std::vector<std::string> &words) {
        ChildOptions options;
        options.argv = hosts_.enter(host);
        options.argv.insert(options.argv.end() - 1, "-p");  // in the host's process namespace: it ends with it
        options.argv.insert(options.argv.end(), words.begin(), words.end());
        options.environment = {{"SLURM_CONF", conf_}};
        options.pipe_stdin = options.pipe_stdout = false;
        auto child = std::make_unique<ChildProcess>();
        EXPECT_TRUE(child->start(options)) << child->error();
        return child;
    }

    std::string conf_;
    std::unique_ptr<ChildProcess> munge_, ctld_;
    std::vector<std::unique_ptr<ChildProcess>> slurmd_;
};

TEST_F(SlurmTest, SrunStartsTheLinkedDaemonOnANodeAndItsEndsComeOnce) {
    const std::string child = start_peer("hostc");
    EXPECT_EQ(child.substr(child.find('@')), "@hostc");
    ASSERT_TRUE(me_.send(child, kMe, "DATA", "through the cluster"));
    ASSERT_TRUE(me_.expect(kMe, child, "DATA", "through the cluster"));
    ASSERT_TRUE(tell(child, "exit 0"));
    ASSERT_TRUE(expect_ends({child}, deadline_in(kDefaultWait)));
    // The launcher killed: the link is lost, the program over there ends once.
    const std::string other = start_peer("hostc");
    auto launchers = hosts_.processes_in_network("hosta", "srun");
    ASSERT_FALSE(launchers.empty());
    for (pid_t pid : launchers) ::kill(pid, SIGKILL);
    ASSERT_TRUE(expect_ends({other}, deadline_in(kDefaultWait)));
    EXPECT_TRUE(expect_quiet());
}

}  // namespace
}  // namespace kirv::test
