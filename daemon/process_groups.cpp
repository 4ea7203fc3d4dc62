// process_groups.cpp -- signals reach a whole program: every child leads a
// process group of its own, so what it starts is signalled with it, and the
// groups a child leaves behind when it exits are remembered until the
// daemon has ended them too.
#include <signal.h>

#include <cerrno>

#include "yav.h"

namespace kirv::yav {

namespace {

// group_signal signals process group pgid; a stopped member could not act
// on SIGTERM, so SIGTERM is followed by SIGCONT.
bool group_signal(pid_t pgid, int signal_number) {
    if (::kill(-pgid, signal_number) != 0) return false;
    if (signal_number == SIGTERM) ::kill(-pgid, SIGCONT);
    return true;
}

bool group_alive(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno == EPERM; }

}  // namespace

void signal_process(Process *p, int signal_number) {
    if (p->exited || p->pid <= 0) return;
    // While its leader is not reaped the group's number cannot be reused.
    if (!group_signal(p->pid, signal_number)) uv_process_kill(&p->child, signal_number);
}

void group_after_exit(Daemon &d, Process *p) {
    // A group whose members all ended frees its number for reuse: forget it.
    for (auto it = d.groups_left.begin(); it != d.groups_left.end();)
        it = group_alive(*it) ? std::next(it) : d.groups_left.erase(it);
    if (p->pid <= 0 || !group_alive(p->pid)) return;
    // A killed program's rest goes with it: after SIGTERM it gets SIGKILL,
    // after a KILL packet the leader obeyed, SIGTERM.
    if (p->kill_stage >= 2) {
        group_signal(p->pid, SIGKILL);
        return;
    }
    if (p->kill_stage == 1) group_signal(p->pid, SIGTERM);
    YAV_DEBUG("%s exited; its process group lives on until the daemon ends", p->address.c_str());
    d.groups_left.insert(p->pid);
}

void signal_groups_left(Daemon &d, int signal_number) {
    for (pid_t pgid : d.groups_left) group_signal(pgid, signal_number);
    if (signal_number == SIGKILL) d.groups_left.clear();
}

}  // namespace kirv::yav
