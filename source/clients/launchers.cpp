// launchers.cpp -- start or find again the data display, dataset,
// design-flow tool and instrument servers, and the data display's windows.
#include <cstring>
#include <string>

#include "clients/clients.h"
#include "support/support.h"

namespace kirv {
namespace {

constexpr const char *kDataDisplay = "vantixdds";
constexpr const char *kDataset = "vantixdss";
constexpr const char *kDesignTool = "corveldftool";
constexpr const char *kInstrument = "vantixinstrio";

struct Launcher {
    const char *program;
    int handle;
    bool started;
};

Launcher g_data_display{kDataDisplay, -1, false};
Launcher g_dataset{kDataset, -1, false};
Launcher g_design_tool{kDesignTool, 0, false};
Launcher g_instrument{kInstrument, 0, false};
int g_merged = -1;  // the cached dataset decision, -1 until asked

// status_of asks a launcher's server its status; false when the handle no
// longer names that server or the status cannot be had.
bool status_of(const Launcher &launcher, int *status) {
    if (!client_entry_runs(launcher.handle, launcher.program)) return false;
    return client_query_status(launcher.handle, status) != 0;
}

// drop kills the server behind a handle that is no longer good, when the
// handle still names it (a reused slot is never killed).
void drop(const Launcher &launcher) {
    if (client_entry_runs(launcher.handle, launcher.program)) kirv_kill(launcher.handle);
}

int start(Launcher &launcher, int mode, int failure) {
    int handle = -1;
    if (!client_invoke(launcher.program, mode, &handle)) {
        launcher.started = false;
        return failure;
    }
    launcher.handle = handle;
    launcher.started = true;
    return handle;
}

// tool_invoke is the design-flow tool's and the instrument server's rule:
// reuse a living server, else start a new one with auto-restart.
int tool_invoke(Launcher &launcher) {
    if (launcher.started) {
        int status = KIRV_DEAD;
        if (status_of(launcher, &status) && status != KIRV_DEAD) return launcher.handle;
        drop(launcher);
        launcher.started = false;
        launcher.handle = 0;
    }
    int handle = start(launcher, 1, 0);
    if (!handle && !launcher.started) launcher.handle = 0;
    return launcher.started ? handle : 0;
}

int send_window_command(int handle, const char *text, int length) {
    return kirv_send_msg(handle, KIRV_CMD, text, length) ? 1 : 0;
}

}  // namespace
}  // namespace kirv

using namespace kirv;

extern "C" {

int kirv_dds_invoke(void) {
    Launcher &l = g_data_display;
    if (l.started && l.handle >= 0) {
        int status = KIRV_DEAD;
        if (status_of(l, &status) && status != KIRV_DEAD) return l.handle;
        drop(l);
    }
    l.started = false;
    l.handle = -1;
    for (int h = 0; h < kirv_num_chan(-1); ++h) {
        const KirvEntry &e = entry(h);
        if (e.state == KIRV_ACTIVE && e.program && std::strcmp(e.program, kDataDisplay) == 0) {
            l.handle = h;
            l.started = true;
            return h;
        }
    }
    int handle = start(l, 1, -1);
    if (!l.started) l.handle = -1;
    return handle;
}

int kirv_dds_new_win(int handle) { return send_window_command(handle, "new_win", 8); }

int kirv_dds_open(int handle, const char *file) {
    std::string text = std::string("open_file ") + (file ? file : "");
    if (text.size() >= KIRV_TEXT_AREA) return error(KIRV_E_TOO_LONG);
    return kirv_send_msg(handle, KIRV_CMD, text.c_str(), 0);
}

int kirv_dds_close(int handle) {
    // The nine letters, the terminator and one more zero byte.
    static const char kCloseWin[11] = "close_win";
    return send_window_command(handle, kCloseWin, 11);
}

int kirv_dataset_is_merged(void) {
    if (g_merged >= 0) return g_merged;
    int merged = 1;
    const char *current = sup_get_environment();
    std::string previous = current ? current : "";
    if (sup_set_environment("vantix")) {
        char value[1024];
        if (sup_environment_string("USE_DATASET_SERVER", value, 1023)) {
            char c = value[0];
            if (c == 'y' || c == 'Y' || (c >= '1' && c <= '9')) merged = 0;
        }
        sup_close_environment();
    }
    if (!previous.empty()) sup_set_environment(previous.c_str());
    g_merged = merged;
    return merged;
}

int kirv_dataset_invoke(void) {
    Launcher &l = g_dataset;
    if (l.started) {
        int status = KIRV_DEAD;
        if (l.handle >= 0) {
            if (status_of(l, &status)) return l.handle;
            drop(l);
            l.handle = -1;
        }
        l.started = false;
    }
    if (kirv_dataset_is_merged()) {
        l.handle = kirv_dds_invoke();
        l.started = true;
        return l.handle;
    }
    return start(l, 0, -1);
}

int kirv_dftool_invoke(void) { return tool_invoke(g_design_tool); }

int kirv_instrument_invoke(void) { return tool_invoke(g_instrument); }

int kirv_instrument_invoke_old(void) {
    Launcher &l = g_instrument;
    if (l.started) {
        int status = KIRV_DEAD;
        if (status_of(l, &status)) return l.handle;
        drop(l);
        l.started = false;
    }
    return start(l, 0, -1);
}

}  // extern "C"
