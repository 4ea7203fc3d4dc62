// suite_ini_fuzz.cpp -- the suite environment's INI files as outside text:
// the input is written as suite.ini and as a configuration of a private
// configuration directory, then looked up and expanded as programs do;
// values never overflow their buffers and every lookup ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/support.h"

namespace {

char g_dir[] = "/tmp/kirv-ini-fuzz-XXXXXX";

std::string config_dir() {
    static const bool made = [] {
        if (!::mkdtemp(g_dir)) std::abort();
        ::setenv("KIRV_CONFIG_DIR", g_dir, 1);
        std::atexit([] {
            for (const char *file : {"/suite.ini", "/fuzzed.ini"}) ::unlink((std::string(g_dir) + file).c_str());
            ::rmdir(g_dir);
        });
        return true;
    }();
    (void)made;
    return g_dir;
}

// write_file makes a new file each time: rewriting one in place makes some
// file systems flush it to disk at every close.
void write_file(const std::string &path, const std::uint8_t *data, std::size_t size) {
    ::unlink(path.c_str());
    FILE *out = std::fopen(path.c_str(), "we");
    if (!out) std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
}

void check_value(const char *buffer, std::size_t size) {
    if (::strnlen(buffer, size) >= size) __builtin_trap();  // always terminated within its buffer
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string dir = config_dir();
    write_file(dir + "/suite.ini", data, size);
    write_file(dir + "/fuzzed.ini", data, size);
    // The keys looked up: the suite's own, and the first word of the input.
    std::string own_key(reinterpret_cast<const char *>(data), size);
    own_key = own_key.substr(0, own_key.find_first_of(" =\n\r\t\0", 0, 6));
    if (own_key.size() > 64) own_key.resize(64);
    char value[SUP_ENV_VALUE_SIZE], expanded[SUP_ENV_VALUE_SIZE], small[8];
    for (const char *key : {"DODUZIDI_SOCKET", own_key.c_str()}) {
        std::memset(value, 'v', sizeof value);
        if (sup_env_get_suite(key, value, 0, sizeof value, 0) == 0) {
            check_value(value, sizeof value);
            if (sup_env_expand_str(value, expanded, sizeof expanded, 0) == 0) check_value(expanded, sizeof expanded);
            if (sup_env_expand_str(value, small, sizeof small, 0) == 0) check_value(small, sizeof small);
        }
    }
    if (void *configuration = sup_env_open("fuzzed", 0)) {
        if (sup_env_get(configuration, own_key.c_str(), small, 0, sizeof small, 0) == 0) check_value(small, sizeof small);
        sup_env_close(configuration);
    }
    return 0;
}
