/* unload_check.c -- a library the program loads with dlopen leaves the address
 * space again on dlclose: nothing in it (a GNU-unique object, a nodelete
 * flag) pins it.
 *
 *   unload_check LIBRARY SYMBOL [LIBRARY SYMBOL]...
 *
 * Each LIBRARY is loaded, SYMBOL looked up in it, and the library closed; the
 * program's own mappings (/proc/self/maps) must list the library's file while
 * it is open and no longer once it is closed.  The program links neither
 * library itself, so the last dlclose is the one that counts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* is_mapped returns 1 when /proc/self/maps lists path, 0 when not, -1 on error. */
static int is_mapped(const char *path) {
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return -1;
    char line[PATH_MAX + 128];
    int found = 0;
    size_t length = strlen(path);
    while (!found && fgets(line, sizeof line, maps) != NULL) {
        char *file = strchr(line, '/');
        if (file == NULL) continue;
        file[strcspn(file, "\n")] = '\0';
        found = strlen(file) == length && memcmp(file, path, length) == 0;
    }
    fclose(maps);
    return found;
}

static int check(const char *library, const char *symbol) {
    char path[PATH_MAX];
    if (realpath(library, path) == NULL) {
        fprintf(stderr, "%s: no such file\n", library);
        return 0;
    }
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
        return 0;
    }
    if (dlsym(handle, symbol) == NULL) {
        fprintf(stderr, "%s does not export %s\n", path, symbol);
        return 0;
    }
    if (is_mapped(path) != 1) {
        fprintf(stderr, "%s is open but /proc/self/maps does not list it\n", path);
        return 0;
    }
    if (dlclose(handle) != 0) {
        fprintf(stderr, "dlclose %s: %s\n", path, dlerror());
        return 0;
    }
    if (is_mapped(path) != 0) {
        fprintf(stderr, "%s stays mapped after dlclose\n", path);
        return 0;
    }
    printf("%s: loaded, %s found, unloaded\n", path, symbol);
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc % 2 == 0) {
        fprintf(stderr, "usage: %s LIBRARY SYMBOL [LIBRARY SYMBOL]...\n", argv[0]);
        return 2;
    }
    int ok = 1;
    for (int i = 1; i + 1 < argc; i += 2) ok = check(argv[i], argv[i + 1]) && ok;
    return ok ? 0 : 1;
}
