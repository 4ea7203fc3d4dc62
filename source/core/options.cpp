// options.cpp -- the exported option table KirvArgs and the walk that reads
// the -yav_ options out of the command line and removes them from it.
#include "core/core.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/support.h"

extern "C" {

// In OptionIndex order.  A value is 0 until seen, 1 for a switch, else a
// pointer to a heap copy of the option's first argument.
KirvOption KirvArgs[KIRV_NUM_OPTIONS] = {
    {"-yav_asciionly", 0}, {"-yav_debug", 0},  {"-yav_disable", 0},    {"-yav_enable", 0},
    {"-yav_noheader", 0},  {"-yav_outfile", 0}, {"-yav_parentid", 0},  {"-yav_parentname", 0},
    {"-yav_display", 0},   {"-yav_sockfd", 0}, {"-yav_nochan", 0},    {"-yav_sleep", 0},
    {"-yav_stderr", 0},    {"-yav_channels", 0},
};

}  // extern "C"

namespace {

using kirv::OptionIndex;

// Arguments each option takes after its name, in OptionIndex order.
constexpr int kArgumentCount[KIRV_NUM_OPTIONS] = {0, 0, 1, 2, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1};

int find_option(const char *word) {
    if (word == nullptr) return -1;
    for (int i = 0; i < KIRV_NUM_OPTIONS; ++i)
        if (sup_strcmp(word, KirvArgs[i].name) == 0) return i;
    return -1;
}

kirv::OptionEffect g_option_effect = nullptr;

// whole_decimal is the value of a text made only of decimal digits that
// fits an int, or -1.
int whole_decimal(const char *text) {
    if (text == nullptr || *text < '0' || *text > '9') return -1;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

void free_copy(OptionIndex option) {
    if (kArgumentCount[option] == 0) return;
    sup_mem_free(reinterpret_cast<char *>(KirvArgs[option].value));
    KirvArgs[option].value = 0;
}

// keep_copy stores a heap copy of text as the option's value; a repeated
// option replaces (and frees) the copy of its earlier occurrence.
bool keep_copy(OptionIndex option, const char *text) {
    std::size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(sup_malloc(n));
    if (copy == nullptr) return false;
    std::memcpy(copy, text, n);
    free_copy(option);
    KirvArgs[option].value = reinterpret_cast<intptr_t>(copy);
    return true;
}

void take_effect(OptionIndex option, char **arguments) {
    switch (option) {
    case kirv::kOptDebug: kirv::store(KirvChanType, KIRV_CHAN_CONSOLE); break;
    case kirv::kOptParentId: kirv::store(KirvChanType, KIRV_CHAN_PIPE); break;
    case kirv::kOptSockFd:
        // A descriptor that is not a plain number is no descriptor at all:
        // reading it as 0 would make the library talk on standard input.
        kirv::g_channel_socket = whole_decimal(arguments[0]);
        kirv::store(KirvChanType, KIRV_CHAN_SOCKET);
        break;
    case kirv::kOptNoChan: kirv::store(KirvChanType, KIRV_CHAN_NONE); break;
    case kirv::kOptSleep: KirvSleepSecond = kirv::leading_decimal(arguments[0]); break;
    case kirv::kOptDisable:
    case kirv::kOptEnable:
    case kirv::kOptChannels:
        if (g_option_effect != nullptr) g_option_effect(option, arguments);
        break;
    default: break;
    }
}

}  // namespace

namespace kirv {

// leading_decimal reads a count or a number of seconds as the C library's
// atoi does (leading blanks, a sign, digits; 0 when there are none), but
// clamps instead of overflowing.
int leading_decimal(const char *text) {
    if (text == nullptr) return 0;
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void set_option_effect(OptionEffect effect) { g_option_effect = effect; }

bool option_seen(OptionIndex option) { return KirvArgs[option].value != 0; }

const char *option_text(OptionIndex option) {
    if (kArgumentCount[option] == 0) return nullptr;
    return reinterpret_cast<const char *>(KirvArgs[option].value);
}

bool parse_options(int *argc, char **argv) {
    if (argc == nullptr || argv == nullptr) return true;
    int index = 1;
    while (index < *argc) {
        int found = find_option(argv[index]);
        if (found < 0) {
            ++index;
            continue;
        }
        auto option = static_cast<OptionIndex>(found);
        int needed = kArgumentCount[option];
        // Too few entries left: stop here and leave the rest of the vector
        // as it is; start-up goes on as if parsing had succeeded.
        if (*argc - index - 1 < needed) return true;
        for (int k = 1; k <= needed; ++k)
            if (argv[index + k] == nullptr) return true;
        if (needed == 0) {
            KirvArgs[option].value = 1;
        } else if (!keep_copy(option, argv[index + 1])) {
            error(KIRV_E_NO_MEMORY);
            return false;
        }
        take_effect(option, argv + index + 1);
        kirv_util_compress_args(argv, index, argc, needed + 1);
    }
    return true;
}

void free_option_copies() {
    free_copy(kOptOutfile);
    free_copy(kOptParentId);
    free_copy(kOptParentName);
}

}  // namespace kirv

extern "C" {

int kirv_util_compress_args(char **argv, int index, int *argc, int n) {
    if (argv == nullptr || argc == nullptr) return 1;
    int count = *argc;
    if (index < 0 || n <= 0 || index >= count) return 1;
    if (n > count - index) n = count - index;
    for (int from = index + n; from < count; ++from) argv[from - n] = argv[from];
    *argc = count - n;
    // The vector stays NULL-terminated for whoever hands it on to exec.
    argv[*argc] = nullptr;
    return 1;
}

int kirvP_init_sleep(int argc, char **argv) {
    if (argv == nullptr) return 1;
    for (int i = 0; i + 1 < argc; ++i) {
        if (argv[i] == nullptr || sup_strcmp(argv[i], KirvArgs[kirv::kOptSleep].name) != 0) continue;
        KirvSleepSecond = kirv::leading_decimal(argv[i + 1]);
        if (KirvSleepSecond > 0) kirv_util_sleep(KirvSleepSecond, 0);
        break;
    }
    return 1;
}

int kirv_if_asciionly(void) {
    return kirv::option_seen(kirv::kOptDebug) || kirv::option_seen(kirv::kOptAsciiOnly) ? 1 : 0;
}

}  // extern "C"
