// enable_at_start.cpp -- a program whose command line disables a server and
// enables it again without an address, so that kirv_init itself has the
// daemon start it; it reports kirv_init's result and the server's address.
#include <kirv/kirv.h>

#include <cstdio>

int main(int argc, char **argv) {
    int parent = -1;
    int ok = kirv_init(&argc, argv, &parent);
    std::fprintf(stderr, "init %d %d\n", ok, KirvErrorNo);
    char *address = nullptr;
    if (kirv_query_server_address("srv", &address))
        std::fprintf(stderr, "srv %s\n", address);
    else
        std::fprintf(stderr, "srv none %d\n", KirvErrorNo);
    return 0;
}
