// process_list_fuzz.cpp -- a daemon's process list, as outside text, walked
// with the public cursor calls: fields never overflow the 256-byte buffers
// and the walk always ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kirv/kirv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string list(reinterpret_cast<const char *>(data), size);
    list = list.c_str();  // a list is a text: it ends at its first NUL
    std::string before = list;
    char *cursor = nullptr;
    if (!kirv_prep_query_result(list.data(), &cursor)) return 0;
    char program[KIRV_QUERY_FIELD_SIZE], address[KIRV_QUERY_FIELD_SIZE], third[KIRV_QUERY_FIELD_SIZE];
    int number = 0;
    for (std::size_t records = 0; kirv_get_query_result(&cursor, program, address, third, &number); ++records) {
        if (records > size) __builtin_trap();  // the walk must advance
        if (std::strlen(program) >= sizeof program || std::strlen(address) >= sizeof address) __builtin_trap();
    }
    if (list != before) __builtin_trap();  // the list is unchanged after the walk
    return 0;
}
