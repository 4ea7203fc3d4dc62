// test_hosts.h -- a few test hosts on this machine: each a set of network,
// host-name, mount and process namespaces with its own name, an address on
// a private bridge, /etc/hosts naming every host, and a real sshd that
// accepts a key made for the run.  Everything it starts dies with it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kirv::test {

class TestHosts {
  public:
    // unavailable says why hosts cannot be made here (not root, no
    // namespaces, a tool missing); empty when they can.
    static std::string unavailable();

    TestHosts();
    ~TestHosts();
    TestHosts(const TestHosts &) = delete;
    TestHosts &operator=(const TestHosts &) = delete;

    // start makes one host per name, linked on one bridge, each with sshd.
    bool start(const std::vector<std::string> &names, std::string *error);

    // address is the host's address on the bridge.
    std::string address(const std::string &host) const;
    // enter is the command prefix that runs a program in the host's
    // network, name and mount namespaces (but this machine's process ids).
    std::vector<std::string> enter(const std::string &host) const;
    // ssh_words is the remote-shell command that reaches a host by name.
    std::vector<std::string> ssh_words() const;
    // ssh_template is ssh_words as one line of text, for a link template.
    std::string ssh_template() const;

    // in_network runs f with the calling thread in the host's network
    // namespace: sockets it makes stay in that namespace.
    bool in_network(const std::string &host, const std::function<void()> &f) const;
    // processes lists the process ids (as this machine numbers them) of
    // the programs named command that run inside the host, sshd sessions
    // included; and those of the programs the host's namespaces hold.
    std::vector<pid_t> processes(const std::string &host, const std::string &command) const;
    std::vector<pid_t> processes_in_network(const std::string &host, const std::string &command) const;

    // partition drops every packet between two hosts; heal lifts it.
    bool partition(const std::string &a, const std::string &b, std::string *error);
    bool heal(const std::string &a, const std::string &b, std::string *error);

    const std::string &dir() const { return dir_; }

  private:
    struct Host;
    Host *find(const std::string &name) const;
    bool run(const std::vector<std::string> &argv, std::string *error) const;

    std::string dir_;
    std::unique_ptr<ChildProcess> bridge_;
    pid_t bridge_pid_ = 0;
    std::vector<std::unique_ptr<Host>> hosts_;
};

}  // namespace kirv::test
