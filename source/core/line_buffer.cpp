// line_buffer.cpp -- the shared line buffer that the line readers of the
// stream file interface and the buffered remote files grow as they need.
#include "core/core.h"

#include "support/support.h"

namespace kirv {

char *g_line_buffer = nullptr;
std::size_t g_line_capacity = 0;

}  // namespace kirv

namespace {

// Room for a 1024-character line and its terminator; readers grow it in
// steps of 1024.
constexpr std::size_t kInitialCapacity = 1025;

}  // namespace

extern "C" int kirv_init_kirv_line(void) {
    if (kirv::g_line_buffer != nullptr) return 1;
    auto *buffer = static_cast<char *>(sup_malloc(kInitialCapacity));
    if (buffer == nullptr) return 0;
    buffer[0] = '\0';
    kirv::g_line_buffer = buffer;
    kirv::g_line_capacity = kInitialCapacity;
    return 1;
}
