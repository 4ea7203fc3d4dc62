// queue_cap_probe.cpp -- a program that waits for its parent's DONE while
// other peers send it DATA, under a small queue cap (KIRV_QUEUE_CAP): each
// wait that fills the queue ends with error 75, the program takes the
// queued messages in its loop and waits again.  It reports on stderr
// "full" for each wait that ended so and, once the DONE came and the queue
// is empty, "done N" with the number of DATA messages its callback saw.
#include <kirv/kirv.h>

#include <cstdio>
#include <vector>

namespace {

int g_parent = -1;
int g_data = 0;

int count_data(int handle) {
    if (handle != g_parent) ++g_data;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (!kirv_init(&argc, argv, &g_parent) || g_parent < 0) return 2;
    kirv_set_callback(count_data);
    std::fprintf(stderr, "ready\n");
    std::vector<char> answer(KIRV_MAX_PACKET);
    for (;;) {
        int category = 0;
        unsigned length = 0;
        if (kirv_wait(g_parent, &category, answer.data(), &length, KIRV_DONE, 0)) {
            if (category != KIRV_DONE) continue;
            // What the waits queued is still there for the loop to take.
            while (kirv_queue_has_msg()) kirv_vt_stdin_handler();
            std::fprintf(stderr, "done %d\n", g_data);
            return 0;
        }
        if (KirvErrorNo != KIRV_E_QUEUE_FULL) {
            std::fprintf(stderr, "wait failed %d\n", KirvErrorNo);
            return 3;
        }
        std::fprintf(stderr, "full\n");
        KirvErrorNo = 0;
        while (kirv_queue_has_msg()) kirv_vt_stdin_handler();
    }
}
