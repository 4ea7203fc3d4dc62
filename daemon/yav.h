// yav.h -- the daemon's internal types and the calls its modules share; not
// for outside use.  Everything runs on one libuv loop thread, so nothing here
// is locked.
#pragma once

#include <uv.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kirv/kirv.h"
#include "packet/packet.h"

namespace kirv::yav {

// ---- options (options.cpp) ---------------------------------------------------

enum class LogLevel { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

struct Options {
    std::string search_path;           // colon-separated; empty: YAV_PATH, then PATH
    std::string listen_host = "127.0.0.1";
    int port = -1;                     // -1: the default lookup; 0: ephemeral
    std::string port_file;
    bool tcp = true;
    std::vector<std::string> allow;    // peers accepted on non-loopback interfaces
    std::string log_file;              // empty: standard error
    LogLevel log_level = LogLevel::kInfo;
    bool program_output = true;        // the programs' own output lines in the log
    bool foreign_first = false;        // the first program does not speak packets
    int kill_grace_ms = 3000;
    std::size_t queue_cap = 4u << 20;  // bytes queued for one destination before its senders wait
    int max_processes = 256;
    bool link = false;                 // serve a link to another host's daemon on stdin/stdout
    std::string link_command;          // template that starts a link; empty: suite value, then the default
    bool link_command_given = false;
    int link_timeout_ms = 3000;        // a link silent this long is lost
    bool keep_remote_children = false; // children of a lost host's processes are not killed
    int max_connections = 256;         // TCP connections at once, attached or not
    int idle_timeout_ms = 60000;       // an unattached connection's silence, a packet's unfinished time
    std::vector<std::string> program;  // the first program and its arguments
};

enum class ParseResult { kRun, kExitSuccess, kExitFailure };
ParseResult parse_options(int argc, char **argv, Options *options);
// default_port is DODUZIDI_SOCKET of the suite environment, else the
// "doduzidi" service, else 1537.
int default_port();

// ---- log (log.cpp) -----------------------------------------------------------

bool log_open(const std::string &file, LogLevel level, bool program_output);
// log_reopen opens the log file again (after it was rotated); on failure
// the old one stays.
void log_reopen();
void log_close();
bool log_enabled(LogLevel level);
void log_line(LogLevel level, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define YAV_ERROR(...) ::kirv::yav::log_line(::kirv::yav::LogLevel::kError, __VA_ARGS__)
#define YAV_WARNING(...) ::kirv::yav::log_line(::kirv::yav::LogLevel::kWarning, __VA_ARGS__)
#define YAV_INFO(...) ::kirv::yav::log_line(::kirv::yav::LogLevel::kInfo, __VA_ARGS__)
#define YAV_DEBUG(...)                                                                         \
    do {                                                                                       \
        if (::kirv::yav::log_enabled(::kirv::yav::LogLevel::kDebug))                           \
            ::kirv::yav::log_line(::kirv::yav::LogLevel::kDebug, __VA_ARGS__);                 \
    } while (0)

// log_output logs one line a program wrote (its stderr, STDERR packets) as
// "[source] line", unless the programs' output is switched off.
void log_output(const std::string &source, std::string_view line);

// printable shows outside bytes in a log line without control characters.
std::string printable(std::string_view bytes, std::size_t limit = 200);

// ---- processes ---------------------------------------------------------------

enum class Kind {
    kConnection,    // a TCP connection that has not attached (or has detached)
    kAttached,      // a TCP connection attached as a member
    kLibraryChild,  // a child that speaks packets on its stdin/stdout
    kForeignChild,  // a child that does not: its bytes are wrapped and unwrapped
    kLink,          // a byte stream to another host's daemon (a remote shell, or our own stdin/stdout)
};

// LinkState is what a link knows of the other side (link.cpp).
struct LinkState;
struct LinkStateDeleter {
    void operator()(LinkState *state) const;
};

// OpenFile is one file a process opened through the daemon (FOPEN).
struct OpenFile {
    int fd = -1;
    bool readable = false;
    bool writable = false;
    // An FWRITE failed or wrote short: the FWRITEs that follow it were sent
    // before its answer came, and are refused until another request for
    // the file, so that none of them lands behind the gap.
    bool writes_refused = false;
    std::string name;
};

// Subscription is what a traffic monitor asked to see (monitor.cpp); empty
// fields match everything.
struct Subscription {
    std::string from, to;  // an address or a program name
    int category = 0;
    uint64_t missed = 0;   // copies not queued since the subscriber was last told
};

// Process is one member or connection: the handles it owns, its place in
// routing, and what ends it.  The handles are embedded; the object lives until
// the last of them is closed.
struct Process {
    uint64_t serial = 0;         // start order, for lists
    Kind kind = Kind::kConnection;
    std::string address;         // routing address; empty while not a member
    std::string program;         // program name as lists show it
    std::string parent;          // address of the process that asked for it; "yav" or empty
    pid_t pid = 0;
    bool member = false;         // reachable by address
    bool ended = false;          // its end has been reported
    bool closing = false;        // its handles are being closed
    std::string status = "IDLE";
    int chan_mode = 0;
    bool async = false;          // ASYNC_ENABLE recorded
    std::set<std::string> peers; // addresses it exchanged packets with
    uint64_t last_peer = 0;      // serial of the peer it sent to last (skips the set on a stream)
    std::set<std::string> told;  // addresses it sent SRVR_ERR itself, not told again at its end
    bool own_user = false;       // runs as the daemon's user: a child, or a loopback peer of that uid
    std::unique_ptr<Subscription> monitor;  // set while it watches the traffic

    // stream side (library children and TCP): what we read and what we write
    uv_stream_t *reader = nullptr;
    uv_stream_t *writer = nullptr;
    packet::StreamDecoder decoder;
    std::string outbox;                  // packets gathered in this loop turn, written as one
    bool writer_open = false;
    bool reading = false;
    std::set<Process *> waiting_on;      // destinations over their cap that this sender waits for
    std::set<Process *> stalled;         // senders waiting for this destination to drain
    bool shutdown_after_flush = false;   // close our write side once the queue is empty

    // child side
    uv_process_t child{};
    uv_pipe_t to_child{};                // the child's stdin
    uv_pipe_t from_child{};              // the child's stdout
    uv_pipe_t child_stderr{};
    bool exited = false;
    int64_t exit_status = 0;
    int term_signal = 0;
    bool stdout_eof = false;
    bool stderr_eof = false;
    std::string stderr_partial;
    std::string stdout_partial;          // foreign stdout lines logged in mode 3
    int io_mode = 0;                     // foreign programs: 0, 1 or 3
    std::string invoker;                 // foreign programs: who gets their output

    // TCP side
    uv_tcp_t tcp{};
    unsigned long peer_inode = 0;        // the peer's socket, when it is on this host

    // kill grace: stage 1 after KILL was routed, 2 after SIGTERM
    uv_timer_t kill_timer{};
    bool kill_timer_open = false;
    int kill_stage = 0;
    // after exit, how long its pipes may stay open (a grandchild holding them)
    uv_timer_t drain_timer{};
    bool drain_timer_open = false;
    // TCP: closes a connection that stays silent before attaching, or leaves
    // a packet unfinished, for the idle time-out; active_ms is when it last
    // finished a packet (or began one).
    uv_timer_t idle_timer{};
    bool idle_timer_open = false;
    uint64_t active_ms = 0;

    std::map<int, std::unique_ptr<OpenFile>> files;
    int next_file = 1;
    int open_handles = 0;

    std::unique_ptr<LinkState, LinkStateDeleter> link;  // kLink only
};

// Daemon is the whole state of the daemon.
struct Daemon {
    Options options;
    uv_loop_t *loop = nullptr;
    std::string host;
    std::list<std::unique_ptr<Process>> processes;
    std::unordered_map<std::string, Process *> members;  // by address
    uint64_t next_serial = 1;
    Process *first = nullptr;        // the first program, when there is one
    bool first_ended = false;
    int exit_code = 0;
    bool shutting_down = false;
    uv_tcp_t listener{};
    bool listening = false;
    int connections = 0;             // TCP connections now open
    uv_signal_t sigterm{}, sigint{};
    uv_signal_t sighup{}, sigusr1{}, sigusr2{};
    uv_timer_t shutdown_timer{};
    bool shutdown_timer_open = false;
    // Processes with packets in their outbox; written out before the loop
    // waits again (one write for all the packets one read brought).
    std::vector<Process *> dirty;
    uv_prepare_t flusher{};
    // The members that watch the traffic, in subscription order.
    std::vector<Process *> monitors;
    // FREAD reads into this one buffer, which keeps its size between requests.
    std::string read_buffer;
    std::unordered_map<std::string, Process *> links;  // by the host name they reach
    std::vector<std::string> link_template;  // the link command as words; placeholders replaced per link
    // Hosts whose link failed before the other side answered, with the loop
    // time of the failure: packets for them are answered at once for a link
    // time-out instead of starting one remote shell after another.
    std::map<std::string, uint64_t> failed_links;
    bool exit_when_idle = false;     // a linked daemon that lost its link and keeps its children
    // Process groups of children that exited while other members lived on.
    std::set<pid_t> groups_left;
};

// ---- connection.cpp: reading packets, output queues, backpressure -------------

// connection_init prepares the batched writing of the outboxes.
void connection_init(Daemon &d);
// connection_forget drops p from the processes waiting to be written.
void connection_forget(Daemon &d, Process *p);
void connection_start_reading(Daemon &d, Process *p);
// send_packet queues whole packet bytes to p; cause is the process whose
// packet made them, which waits while p's queue is over the cap.
void send_packet(Daemon &d, Process *to, std::string bytes, Process *cause);
// reply frames a packet from source to p's address (or destination) and queues it to p.
void reply(Daemon &d, Process *to, std::string_view destination, std::string_view source, int category,
           std::string_view data = {}, bool has_data = false);
// close_stream ends p's packet stream (EOF, error, garbage) as a process end.
void close_stream(Daemon &d, Process *p);
// stream_broken handles a failed write to p.
void stream_broken(Daemon &d, Process *p);
// finish_writing closes p's input (its stdin, or the whole socket) once its queue is written.
void finish_writing(Daemon &d, Process *p);
// release_waiters lets the senders that wait on p go on.
void release_waiters(Daemon &d, Process *p);
// queued_bytes is what waits to be written to p (0 once its input is closed).
std::size_t queued_bytes(const Process *p);

// ---- monitor.cpp: copies of the routed traffic for subscribers -----------------

// monitor_subscribe makes p a subscriber with the filters of the words after
// "monitor" (from=X to=Y category=NAME); empty, or the reason it is refused.
std::string monitor_subscribe(Daemon &d, Process *p, const std::vector<std::string_view> &words);
void monitor_forget(Daemon &d, Process *p);
// monitor_packet offers one routed packet to every subscriber; data may end
// in the packet's padding.
void monitor_packet(Daemon &d, const Process *from, const Process *to, const char *category_name,
                    std::string_view data);
// monitor_drained tells a subscriber what it missed once its queue has room.
void monitor_drained(Daemon &d, Process *p);

// ---- router.cpp -----------------------------------------------------------------

void route_packet(Daemon &d, Process *from, std::string raw);

// ---- process_table.cpp: membership and ends ------------------------------------

Process *new_process(Daemon &d, Kind kind);
Process *find_member(Daemon &d, std::string_view address);
void add_member(Daemon &d, Process *p);
void relate(Process *a, Process *b);
// end_member reports p's end exactly once and takes it out of routing.
void end_member(Daemon &d, Process *p, const std::string &why);
// close_process closes every handle of p; it is freed after the last one.
void close_process(Daemon &d, Process *p);
void handle_closed(uv_handle_t *handle);
// start_kill_grace arms the timer that ends p when a KILL does not.
void start_kill_grace(Daemon &d, Process *p);
// maybe_finish ends the daemon's loop once shutdown has nothing left to wait for.
void maybe_finish(Daemon &d);
int running_children(const Daemon &d);
long parent_pid(const Process &p);
bool speaks_packets(const Process &p);

// ---- link.cpp, link_routes.cpp: daemons of other hosts ------------------------------

// link_init reads the link template (option, suite value YAV_LINK_COMMAND,
// default); false when it is malformed.
bool link_init(Daemon &d);
// link_serve_stdio makes our standard input and output the link to the
// daemon that started us.
bool link_serve_stdio(Daemon &d);
// link_toward is the link that reaches address's host: an open one, or one
// started now when start is true; nullptr (with a reason) for addresses of
// this host and hosts that cannot be linked.
Process *link_toward(Daemon &d, std::string_view address, bool start, std::string *reason);
// next_hop is where a packet for address goes: a local member or an open link.
Process *next_hop(Daemon &d, std::string_view address);
// link_heard notes that bytes arrived on a link.
void link_heard(Daemon &d, Process *link);
// link_accepts checks and notes a packet from a link; false when it was
// consumed (link control) or refused.
bool link_accepts(Daemon &d, Process *link, int category, const packet::Split &split);
// link_relate records a packet between a local process and a link.
void link_relate(Daemon &d, Process *from, Process *to, int category, const packet::Split &split);
// link_forward_invoke sends an invocation for another host over its link;
// false when the program is one of this host.
bool link_forward_invoke(Daemon &d, Process *from, int category, const packet::Split &split, const std::string &asked,
                         const std::string &answer_source);
// link_program_of is the program name the other side gave for one of its addresses.
std::string link_program_of(const Process *link, const std::string &address);
// link_started notes a child started for a process over the link.
void link_started(Daemon &d, Process *link, Process *child);
// link_forget drops p from what links remember of who talked to whom.
void link_forget(Daemon &d, Process *p);
// link_lost reports the other side's processes ended, once, and closes the link.
void link_lost(Daemon &d, Process *link, const std::string &why);
void link_close_handles(Daemon &d, Process *link);
// link_process_list adds the processes started on linked hosts from here.
void link_process_list(Daemon &d, const std::string &name, const std::string &address, int mode, std::string *list);

// ---- spawner.cpp ------------------------------------------------------------------

struct StartRequest {
    std::string work_dir;
    std::string requested;       // the program as asked for: a name, a path or host:name
    std::string args;            // argument text, split with simple quoting
    Kind kind = Kind::kLibraryChild;
    int io_mode = 0;
    std::string parent;          // requester's address ("yav" for the first program)
    std::string parent_program;  // requester's program name
    std::vector<std::string> argv;  // used instead of args when not empty (the first program)
    bool keep_standard_streams = false;  // a foreign first program: yav's stdin and stdout are its own
    std::string address;         // the address logs show instead of pid@host (links)
};
// start_program starts a child; nullptr with a reason a user understands.
Process *start_program(Daemon &d, const StartRequest &request, std::string *reason);
void read_child_stderr_to_log(Process *p);
// log_child_lines logs whole lines of a child's output prefixed with its address.
void log_child_lines(const Process *p, std::string *partial, const char *bytes, std::size_t count, bool flush);
// split_words splits argument text into words: blanks separate, single quotes
// keep everything, double quotes keep all but \" and \\, a backslash escapes
// the next byte.  False on an unbalanced quote.
bool split_words(std::string_view text, std::vector<std::string> *words);
// resolve_in finds program in the colon-separated directories of search
// (or, with a '/', relative to work_dir); empty with a reason.
std::string resolve_in(const std::string &search, const std::string &program, const std::string &work_dir,
                       std::string *reason);
// resolve_program finds program on the search path; empty with a reason.
std::string resolve_program(const Daemon &d, const std::string &program, const std::string &work_dir,
                            std::string *reason);

// ---- foreign.cpp -------------------------------------------------------------------

void foreign_start(Daemon &d, Process *p);
// foreign_resume reads the program's output again after its invoker drained.
void foreign_resume(Process *p);
// foreign_outputs_changed reports the end once the program exited and its outputs are at EOF.
void foreign_outputs_changed(Daemon &d, Process *p);
void foreign_deliver(Daemon &d, Process *from, Process *to, int category, const packet::Split &split);

// ---- process_groups.cpp --------------------------------------------------------------

// signal_process signals a running child's whole process group (SIGTERM with SIGCONT).
void signal_process(Process *p, int signal_number);
// group_after_exit deals with what a child leaves running in its group when it exits.
void group_after_exit(Daemon &d, Process *p);
// signal_groups_left signals the groups exited children left behind; SIGKILL forgets them.
void signal_groups_left(Daemon &d, int signal_number);

// ---- services.cpp ------------------------------------------------------------------

void daemon_request(Daemon &d, Process *from, int category, const packet::Split &split);
// blank_words cuts a request text into its blank-separated words, as views
// into text; runs of blanks separate like one.
std::vector<std::string_view> blank_words(std::string_view text);
// process_list formats records "program address status parentpid".
std::string process_list(Daemon &d, const std::string &name, const std::string &address, int mode);

// ---- remote_files.cpp -------------------------------------------------------------

void file_request(Daemon &d, Process *from, int category, const packet::Split &split);
void close_files(Process *p);

// ---- tcp_listener.cpp / peer_credentials.cpp ---------------------------------------

bool tcp_listen(Daemon &d);
void tcp_stop(Daemon &d);
// idle_watch re-arms p's idle timer once bytes arrive again.
void idle_watch(Daemon &d, Process *p);
// PeerSocket is the peer end of a local TCP connection: its owner's uid and
// its inode; uid -1 when it was not found.
struct PeerSocket {
    long uid = -1;
    unsigned long inode = 0;
    int error = 0;  // errno of a lookup that failed, 0 when the socket is simply not there
};
PeerSocket peer_socket(const sockaddr_storage &local, const sockaddr_storage &remote);
// peer_lookup_open opens the kernel query peer_socket uses, before descriptors may run out.
void peer_lookup_open();
// process_holds_socket is true when process pid has a descriptor for the socket inode.
bool process_holds_socket(long pid, unsigned long inode);
bool is_loopback(const sockaddr_storage &address);
std::string address_text(const sockaddr_storage &address);

// ---- shutdown.cpp ---------------------------------------------------------------------

// shutdown_install makes SIGTERM and SIGINT begin a shutdown.
void shutdown_install(Daemon &d);
void begin_shutdown(Daemon &d, const char *why);

// ---- service_signals.cpp ----------------------------------------------------------------

// service_signals_install makes SIGHUP reopen the log and SIGUSR1 log the
// process list; SIGUSR2 is logged and ignored.
void service_signals_install(Daemon &d);

}  // namespace kirv::yav
