// viewer.cpp -- the viewer's process: posix_spawn with an argument vector,
// signals back to their defaults and an empty mask in the child (this
// process ignores SIGPIPE and the message library blocks signals of its
// own), descriptors 0..2 set explicitly and everything else close-on-exec.
#include "viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

namespace vantixhelp {

std::string viewer_program() {
    const char *viewer = std::getenv("VANTIXHELP_VIEWER");
    return viewer && *viewer ? viewer : kDefaultViewer;
}

std::vector<std::string> viewer_arguments(const std::string &viewer, const std::string &address) {
    return {viewer, address};
}

bool start_viewer(const std::string &viewer, const std::string &address, const Log &log, std::string *error) {
    std::vector<std::string> arguments = viewer_arguments(viewer, address);
    std::vector<char *> argv;
    for (std::string &a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (log.fd() >= 0) {
        posix_spawn_file_actions_adddup2(&actions, log.fd(), 1);
        posix_spawn_file_actions_adddup2(&actions, log.fd(), 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A process group of its own: the viewer outlives the help server.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int failed = posix_spawnp(&pid, viewer.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        *error = viewer + ": " + std::strerror(failed);
        return false;
    }
    log.line("viewer " + viewer + " (pid " + std::to_string(pid) + ") opens " + address);
    std::thread([pid, log] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        log.line("viewer pid " + std::to_string(pid) +
                 (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                    : " ended by signal " + std::to_string(WTERMSIG(status))));
    }).detach();
    return true;
}

}  // namespace vantixhelp
