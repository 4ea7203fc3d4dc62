// stream_pause.cpp -- a sender that opens a stream to its parent, sends two
// items and then never calls the library again (it pauses until killed):
// whatever of the items reaches the parent was written by the stream flush
// timer, or by kirv_flush when the first argument is "flush".
#include <kirv/kirv.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char **argv) {
    int parent = -1;
    if (!kirv_init(&argc, argv, &parent) || parent < 0) return 2;
    const bool flush = argc > 1 && std::strcmp(argv[1], "flush") == 0;
    if (!kirv_send_msg(parent, KIRV_BEGIN, "s", 0)) return 3;
    if (!kirv_send_msg(parent, KIRV_DATA, "one", 0) || !kirv_send_msg(parent, KIRV_DATA, "two", 0)) return 4;
    if (flush && !kirv_flush(parent)) return 5;
    for (;;) ::pause();
}
