// strings.cpp -- the small text, sleep and category-conversion services:
// null-safe length and copy, sleeping, and names <-> codes of categories and
// status words (the names themselves live in the packet module's table).
#include "core/core.h"

#include <cstring>

#include "packet/packet.h"
#include "support/support.h"

extern "C" {

int kirv_util_strlen(const char *text) {
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

int kirv_util_strcpy(char **destination, const char *text) {
    if (destination == nullptr) return 0;
    char *held = *destination;
    if (held != nullptr && text != nullptr && std::strcmp(held, text) == 0) return 1;
    // The new copy is made before the old one is freed: the text may point
    // into the copy it replaces (an address stored without its marker).
    char *copy = nullptr;
    bool failed = false;
    if (text != nullptr && *text != '\0') {
        std::size_t n = std::strlen(text) + 1;
        copy = static_cast<char *>(sup_malloc(n));
        if (copy != nullptr)
            std::memcpy(copy, text, n);
        else
            failed = true;
    }
    sup_mem_free(held);
    *destination = copy;
    return failed ? kirv::error(KIRV_E_NO_MEMORY) : 1;
}

int kirv_util_sleep(int seconds, int milliseconds) {
    long long total = static_cast<long long>(seconds) * 1000 + milliseconds;
    if (total > 0) kirv::platform::sleep_ms(static_cast<long>(total));
    return 1;
}

int kirv_sleep(int seconds, int milliseconds) { return kirv_util_sleep(seconds, milliseconds); }

int kirv_util_category_to_int(const char *name, int *code) {
    int found = name == nullptr ? 0 : kirv::packet::category_code(name);
    if (found == 0) return kirv::error(KIRV_E_CATEGORY);
    if (code != nullptr) *code = found;
    return 1;
}

int kirv_util_int_to_category(int code, char *buffer) {
    if (!kirv::packet::is_valid_category(code)) return kirv::error(KIRV_E_CATEGORY);
    if (buffer != nullptr) {
        const char *name = kirv::packet::category_name(code);
        std::memcpy(buffer, name, std::strlen(name) + 1);
    }
    return 1;
}

int kirv_int_to_category(int code, char *buffer) { return kirv_util_int_to_category(code, buffer); }

int kirv_util_status_string_to_code(const char *text, int *code) {
    if (text == nullptr) return 0;
    for (int status = KIRV_IDLE; status <= KIRV_DEAD; ++status) {
        if (sup_strcmp(text, KirvStatusFlagString[status]) != 0) continue;
        if (code != nullptr) *code = status;
        return 1;
    }
    return 0;
}

}  // extern "C"
