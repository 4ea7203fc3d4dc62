// files_paths.cpp -- environment variables, sleeping, streams, the working
// directory and the shape of paths.
#include "support/support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {

char *sup_getenv(const char *name) { return name ? std::getenv(name) : nullptr; }

void sup_sleep(int seconds) {
    if (seconds <= 0) return;
    struct timespec left{seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

FILE *sup_fopen(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    // "e" keeps the descriptor out of programs the process starts.
    char with_cloexec[16];
    std::size_t n = std::strlen(mode);
    if (n + 2 > sizeof with_cloexec) return nullptr;
    std::memcpy(with_cloexec, mode, n);
    with_cloexec[n] = 'e';
    with_cloexec[n + 1] = '\0';
    return std::fopen(path, with_cloexec);
}

int sup_fclose(FILE *stream) { return stream ? std::fclose(stream) : EOF; }

int sup_stat(const char *path, struct stat *status) {
    if (path == nullptr || status == nullptr) return -1;
    return ::stat(path, status) == 0 ? 0 : -1;
}

int sup_chdir(const char *path) { return path && ::chdir(path) == 0 ? 0 : -1; }

int sup_getdefpath(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    return ::getcwd(buffer, static_cast<std::size_t>(size)) != nullptr;
}

int sup_hasdrv(const char *, int *position) {
    if (position) *position = 0;
    return 0;
}

int sup_hasext(const char *path, int *position) {
    if (position) *position = -1;
    if (path == nullptr) return 0;
    const char *component = std::strrchr(path, '/');
    component = component ? component + 1 : path;
    const char *dot = std::strrchr(component, '.');
    // A leading dot names a hidden file, not an extension ("." and ".." too).
    if (dot == nullptr || dot == component) return 0;
    if (position) *position = static_cast<int>(dot - path);
    return 1;
}

}  // extern "C"
