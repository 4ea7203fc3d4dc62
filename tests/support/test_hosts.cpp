// test_hosts.cpp -- test hosts as namespaces: one process per host holds its
// namespaces (killing it ends everything inside), a bridge in a namespace of
// its own, and sshd in each host with keys made for the run.
#include "support/test_hosts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kirv::test {

namespace {

constexpr const char *kSubnet = "10.77.0.";

// children lists the direct children of pid.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (long c; in >> c;) out.push_back(static_cast<pid_t>(c));
    return out;
}

std::string link_of(const std::string &path) {
    char buffer[256] = {};
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string command_of(pid_t pid) {
    std::string text = file_contents("/proc/" + std::to_string(pid) + "/comm");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool executable(const char *path) { return ::access(path, X_OK) == 0; }

// holder_pid waits for the namespace holder's child (the first process
// inside the namespaces) and for its "up" line.
pid_t start_holder(ChildProcess &holder, const std::vector<std::string> &namespaces, const std::string &script,
                   std::string *error) {
    ChildOptions options;
    // unshare ignores SIGTERM while it waits for its child, so the test's
    // end reaches it as SIGKILL; its child, and with it the namespaces, follow.
    options.argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/unshare"};
    options.argv.insert(options.argv.end(), namespaces.begin(), namespaces.end());
    options.argv.insert(options.argv.end(), {"--fork", "--kill-child", "--", "/bin/sh", "-c", script});
    options.pipe_stdin = false;
    if (!holder.start(options)) {
        *error = holder.error();
        return 0;
    }
    std::string up;
    if (!holder.read_stdout(&up, 3, deadline_in(kDefaultWait)) || up != "up\n") {
        *error = "namespaces not made: " + holder.stderr_text();
        return 0;
    }
    auto inside = children_of(holder.pid());
    if (inside.size() != 1) {
        *error = "no process inside the namespaces";
        return 0;
    }
    return inside[0];
}

}  // namespace

struct TestHosts::Host {
    std::string name;
    std::string address;
    ChildProcess holder;
    pid_t inside = 0;  // the first process inside, which holds the namespaces
    std::unique_ptr<ChildProcess> sshd;
};

std::string TestHosts::unavailable() {
    if (::geteuid() != 0) return "test hosts need root (network namespaces, sshd)";
    for (const char *tool : {"/usr/bin/unshare", "/usr/bin/setpriv", "/usr/bin/nsenter", "/usr/sbin/ip", "/usr/sbin/sshd",
                             "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/sbin/nft"})
        if (!executable(tool)) return std::string("test hosts need ") + tool + " (./kirv.sh deps installs it)";
    ChildProcess probe;
    ChildOptions options;
    options.argv = {"/usr/bin/unshare", "--net", "--uts", "--mount", "--pid", "--fork", "/bin/true"};
    options.pipe_stdin = options.pipe_stdout = false;
    if (!probe.start(options) || probe.exit_code() != 0)
        return "namespaces cannot be made here: " + probe.stderr_text();
    return {};
}

TestHosts::TestHosts() = default;

TestHosts::~TestHosts() {
    // Ending a holder ends every process in its namespaces, sshd sessions included.
    for (auto &host : hosts_) {
        host->holder.kill(SIGKILL);
        host->holder.exit_code(deadline_in(kDefaultWait));
        if (host->sshd) host->sshd->exit_code(deadline_in(kDefaultWait));
    }
    if (bridge_) {
        bridge_->kill(SIGKILL);
        bridge_->exit_code(deadline_in(kDefaultWait));
    }
    if (!dir_.empty()) remove_tree(dir_);
}

bool TestHosts::run(const std::vector<std::string> &argv, std::string *error) const {
    ChildProcess child;
    ChildOptions options;
    options.argv = argv;
    options.pipe_stdin = options.pipe_stdout = false;
    if (!child.start(options)) {
        *error = child.error();
        return false;
    }
    if (child.exit_code() != 0) {
        std::string words;
        for (const auto &a : argv) words += " " + a;
        *error = "failed:" + words + ": " + child.stderr_text();
        return false;
    }
    return true;
}

TestHosts::Host *TestHosts::find(const std::string &name) const {
    for (const auto &host : hosts_)
        if (host->name == name) return host.get();
    return nullptr;
}

std::string TestHosts::address(const std::string &host) const {
    Host *h = find(host);
    return h ? h->address : std::string();
}

std::vector<std::string> TestHosts::enter(const std::string &host) const {
    Host *h = find(host);
    return {"/usr/bin/nsenter", "-t", std::to_string(h ? h->inside : 0), "-n", "-u", "-m", "--"};
}

std::vector<std::string> TestHosts::ssh_words() const {
    return {"/usr/bin/ssh", "-F", dir_ + "/ssh_config", "-o", "BatchMode=yes"};
}

std::string TestHosts::ssh_template() const {
    std::string line;
    for (const auto &w : ssh_words()) line += (line.empty() ? "" : " ") + w;
    return line;
}

bool TestHosts::start(const std::vector<std::string> &names, std::string *error) {
    dir_ = temp_dir("kirv-hosts");
    // sshd wants its directory of privilege separation; the package makes it only at boot.
    ::mkdir("/run/sshd", 0755);
    if (!run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host_key"}, error) ||
        !run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/id"}, error))
        return false;
    std::string host_list, hosts_file = "127.0.0.1 localhost\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string address = kSubnet + std::to_string(i + 1);
        hosts_file += address + " " + names[i] + "\n";
        host_list += names[i] + "," + address + (i + 1 < names.size() ? "," : "");
    }
    write_file(dir_ + "/hosts", hosts_file);
    write_file(dir_ + "/authorized_keys", file_contents(dir_ + "/id.pub"));
    const std::string host_key = file_contents(dir_ + "/host_key.pub");
    write_file(dir_ + "/known_hosts", host_list + " " + host_key.substr(0, host_key.rfind(' ')) + "\n");
    write_file(dir_ + "/ssh_config", "Host *\n  User root\n  IdentityFile " + dir_ + "/id\n  IdentitiesOnly yes\n"
               "  UserKnownHostsFile " + dir_ + "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
               "  StrictHostKeyChecking yes\n  BatchMode yes\n  LogLevel ERROR\n  ConnectTimeout 10\n");

    bridge_ = std::make_unique<ChildProcess>();
    bridge_pid_ = start_holder(*bridge_, {"--net", "--pid"},
                               "ip link add br0 type bridge && ip link set br0 up && echo up && exec sleep infinity",
                               error);
    if (!bridge_pid_) return false;

    for (std::size_t i = 0; i < names.size(); ++i) {
        hosts_.push_back(std::make_unique<Host>());
        Host *host = hosts_.back().get();
        host->name = names[i];
        host->address = kSubnet + std::to_string(i + 1);
        host->inside = start_holder(host->holder, {"--net", "--uts", "--mount", "--pid", "--propagation", "private"},
                                    "hostname " + names[i] + " && mount --bind " + dir_ + "/hosts /etc/hosts && " +
                                        "ip link set lo up && echo up && exec sleep infinity",
                                    error);
        if (!host->inside) return false;
        const std::string port = "p" + std::to_string(i);
        const auto in_host = enter(names[i]);
        auto in = [&](std::vector<std::string> words) {
            std::vector<std::string> argv = in_host;
            argv.insert(argv.end(), words.begin(), words.end());
            return argv;
        };
        const std::vector<std::string> in_bridge = {"/usr/bin/nsenter", "-t", std::to_string(bridge_pid_), "-n", "--"};
        auto bridged = [&](std::vector<std::string> words) {
            std::vector<std::string> argv = in_bridge;
            argv.insert(argv.end(), words.begin(), words.end());
            return argv;
        };
        if (!run(in({"/usr/sbin/ip", "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns",
                     std::to_string(bridge_pid_)}), error) ||
            !run(in({"/usr/sbin/ip", "addr", "add", host->address + "/24", "dev", "eth0"}), error) ||
            !run(in({"/usr/sbin/ip", "link", "set", "eth0", "up"}), error) ||
            !run(bridged({"/usr/sbin/ip", "link", "set", port, "master", "br0", "up"}), error))
            return false;

        const std::string config = dir_ + "/sshd_" + names[i];
        write_file(config, "ListenAddress " + host->address + "\nPort 22\nHostKey " + dir_ + "/host_key\n"
                   "AuthorizedKeysFile " + dir_ + "/authorized_keys\nPermitRootLogin prohibit-password\n"
                   "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                   "PidFile none\nLogLevel INFO\nMaxStartups 200\nMaxSessions 200\n");
        host->sshd = std::make_unique<ChildProcess>();
        ChildOptions options;
        // -p: sshd and its sessions live in the host's process namespace and end with it.
        options.argv = {"/usr/bin/nsenter", "-t", std::to_string(host->inside), "-n", "-u", "-m", "-p", "--",
                        "/usr/sbin/sshd", "-D", "-e", "-f", config};
        options.pipe_stdin = options.pipe_stdout = false;
        if (!host->sshd->start(options)) {
            *error = host->sshd->error();
            return false;
        }
        if (!host->sshd->wait_stderr_contains("Server listening on", deadline_in(kDefaultWait))) {
            *error = "sshd of " + names[i] + " did not start: " + host->sshd->stderr_text();
            return false;
        }
    }
    return true;
}

bool TestHosts::in_network(const std::string &host, const std::function<void()> &f) const {
    Host *h = find(host);
    if (!h) return false;
    int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int theirs = ::open(("/proc/" + std::to_string(h->inside) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = own >= 0 && theirs >= 0 && ::setns(theirs, CLONE_NEWNET) == 0;
    if (ok) {
        f();
        ::setns(own, CLONE_NEWNET);
    }
    if (own >= 0) ::close(own);
    if (theirs >= 0) ::close(theirs);
    return ok;
}

namespace {

std::vector<pid_t> matching(const std::string &ns_link, const std::string &ns, const std::string &command) {
    std::vector<pid_t> out;
    DIR *proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        if (link_of("/proc/" + std::to_string(pid) + "/ns/" + ns) != ns_link) continue;
        // The first process inside reaps no one: an orphan that ended stays a zombie there.
        const std::string stat = file_contents("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
        if (command_of(static_cast<pid_t>(pid)) == command) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

}  // namespace

std::vector<pid_t> TestHosts::processes(const std::string &host, const std::string &command) const {
    Host *h = find(host);
    if (!h) return {};
    return matching(link_of("/proc/" + std::to_string(h->inside) + "/ns/pid"), "pid", command);
}

std::vector<pid_t> TestHosts::processes_in_network(const std::string &host, const std::string &command) const {
    Host *h = find(host);
    if (!h) return {};
    return matching(link_of("/proc/" + std::to_string(h->inside) + "/ns/net"), "net", command);
}

bool TestHosts::partition(const std::string &a, const std::string &b, std::string *error) {
    Host *ha = find(a), *hb = find(b);
    if (!ha || !hb) return false;
    const std::string rules = dir_ + "/cut_" + a + "_" + b + ".nft";
    write_file(rules, "table inet kirv_cut {\n"
               "  chain in { type filter hook input priority 0; policy accept; ip saddr " + hb->address + " drop; }\n"
               "  chain out { type filter hook output priority 0; policy accept; ip daddr " + hb->address + " drop; }\n"
               "}\n");
    std::vector<std::string> argv = enter(a);
    argv.insert(argv.end(), {"/usr/sbin/nft", "-f", rules});
    return run(argv, error);
}

bool TestHosts::heal(const std::string &a, const std::string &b, std::string *error) {
    if (!find(a) || !find(b)) return false;
    std::vector<std::string> argv = enter(a);
    argv.insert(argv.end(), {"/usr/sbin/nft", "delete", "table", "inet", "kirv_cut"});
    return run(argv, error);
}

}  // namespace kirv::test
