// support.h -- the suite support library: strings, memory with a low-memory
// handler, files and paths, number formatting and the suite environment.
//
// Plain C-linkage calls with hidden visibility: libkirv uses them, it does
// not export them.  Not for outside use.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

#define SUP_HIDDEN __attribute__((visibility("hidden")))

// A buffer given to sup_dbltoas / sup_flttoas must hold this many bytes:
// the width is capped at SUP_NUMBER_WIDTH_MAX and a "%g" text of 17
// significant digits needs at most 24 bytes.
#define SUP_NUMBER_WIDTH_MAX 64
#define SUP_NUMBER_TEXT_SIZE 80

// The size the environment calls are usually given (the callers' buffers).
#define SUP_ENV_VALUE_SIZE 256

#ifdef __cplusplus
extern "C" {
#endif

// ---- strings -----------------------------------------------------------------
// A null text counts as the empty text everywhere below.

// sup_strcmp compares like strcmp; 0 when equal.
SUP_HIDDEN int sup_strcmp(const char *a, const char *b);
// sup_strlength returns the length of text, 0 for null.
SUP_HIDDEN int sup_strlength(const char *text);
// sup_strncpy copies text into destination, a buffer of size bytes, and
// always terminates it when size > 0 (truncating); returns destination.
SUP_HIDDEN char *sup_strncpy(char *destination, const char *text, size_t size);
// sup_strncat appends text to the terminated string in destination, a buffer
// of size bytes in all, and keeps it terminated (truncating); returns destination.
SUP_HIDDEN char *sup_strncat(char *destination, const char *text, size_t size);

// ---- memory ------------------------------------------------------------------

// SupMemRecoverFunc is the low-memory handler: called with the reserve figure
// installed with it and the size of the request that failed; it returns 1
// when the request may be tried again, 0 when not.
typedef int (*SupMemRecoverFunc)(unsigned reserve, unsigned request);

// sup_malloc returns a block of size bytes (size 0 gives a minimal block), or
// null.  When the allocation fails, the installed handler is called and the
// allocation retried while it returns 1 (at most 16 rounds, so a handler that
// always says yes cannot spin).
SUP_HIDDEN void *sup_malloc(size_t size);
// sup_realloc resizes block (null: like sup_malloc); null on failure, block intact.
SUP_HIDDEN void *sup_realloc(void *block, size_t size);
// sup_mem_alloc is sup_malloc; kind is accepted and not used.
SUP_HIDDEN void *sup_mem_alloc(int kind, size_t size);
// sup_mem_free releases a block of sup_malloc, sup_realloc or sup_mem_alloc; null is ignored.
SUP_HIDDEN void sup_mem_free(void *block);
// sup_mem_recover_func exchanges the low-memory handler and its reserve:
// installs *handler and *reserve and hands back the previous pair in them.
// Either pointer may be null (then that half is neither changed nor reported).
SUP_HIDDEN void sup_mem_recover_func(SupMemRecoverFunc *handler, unsigned *reserve);

// ---- process, files and paths -----------------------------------------------

// sup_getenv returns the value of the environment variable name, or null.
SUP_HIDDEN char *sup_getenv(const char *name);
// sup_sleep returns after seconds seconds (none for 0 or less).
SUP_HIDDEN void sup_sleep(int seconds);
// sup_fopen opens a buffered stream (close-on-exec); null on failure.
SUP_HIDDEN FILE *sup_fopen(const char *path, const char *mode);
// sup_fclose closes stream; 0 on success, EOF on failure or for null.
SUP_HIDDEN int sup_fclose(FILE *stream);
// sup_stat fills status for path; 0, or -1 on failure.
SUP_HIDDEN int sup_stat(const char *path, struct stat *status);
// sup_chdir changes the working directory; 0, or -1 on failure.
SUP_HIDDEN int sup_chdir(const char *path);
// sup_getdefpath writes the working directory (the default directory) into
// buffer of size bytes; nonzero when it did, 0 when it does not fit or fails.
SUP_HIDDEN int sup_getdefpath(char *buffer, int size);
// sup_hasdrv is always 0 here: Linux paths have no drive prefix (*position = 0).
SUP_HIDDEN int sup_hasdrv(const char *path, int *position);
// sup_hasext is nonzero when the last component of path has an extension, a
// dot that is not the component's first character ("a.b", "a." yes; ".rc",
// "dir.d/file" no); *position (when not null) is the index of that dot, or
// -1 when there is none.
SUP_HIDDEN int sup_hasext(const char *path, int *position);

// ---- numbers -----------------------------------------------------------------

// sup_dbltoas writes value right-aligned in width characters with precision
// significant digits ("%*.*g": width capped at SUP_NUMBER_WIDTH_MAX, precision
// below 0 means 6, above 17 means 17) into buffer, which holds at least
// SUP_NUMBER_TEXT_SIZE bytes; returns buffer.
SUP_HIDDEN char *sup_dbltoas(double value, int width, int precision, char *buffer);
// sup_flttoas is sup_dbltoas for a float; precision above 9 means 9.
SUP_HIDDEN char *sup_flttoas(float value, int width, int precision, char *buffer);
// sup_quiet_nan returns a quiet NaN.
SUP_HIDDEN double sup_quiet_nan(void);

// ---- the suite environment (docs/suite_environment.md) ----------------------
// Values are read from the INI files of the configuration directory each time
// a file is opened or a value asked for; nothing is cached across opens.
// A value that does not fit its buffer is not handed out truncated: the call
// reports it as not found (nonzero, or 0 for sup_environment_string) and
// leaves the buffer empty.

// sup_env_init returns 1 when a configuration directory can be named, else 0.
SUP_HIDDEN int sup_env_init(void);
// sup_env_set_warning_sink sends the warnings about unusable INI lines and
// files (one line each, without a newline) to sink instead of standard error;
// null restores standard error.  A daemon uses it to keep them in its log.
SUP_HIDDEN void sup_env_set_warning_sink(void (*sink)(const char *line));
// sup_env_deinit ends the use of the suite environment; flag is not used.
SUP_HIDDEN void sup_env_deinit(int flag);
// sup_env_get_suite copies the suite value name (suite.ini) into buffer of
// size bytes; 0 when found.  The two unused arguments are accepted.
SUP_HIDDEN int sup_env_get_suite(const char *name, char *buffer, int unused, int size, int unused2);
// sup_env_expand_str copies text into buffer of size bytes with $NAME and
// ${NAME} replaced by the process environment (unset: empty); a "$" that
// starts no name, and an unterminated "${", stay as they are.  0 on success,
// 1 when the result does not fit (buffer then holds a terminated prefix).
SUP_HIDDEN int sup_env_expand_str(const char *text, char *buffer, int size, int flag);
// sup_env_open reads the configuration NAME.ini; a handle, or null when the
// name is refused (empty, contains '/', starts with '.') or the file is absent.
SUP_HIDDEN void *sup_env_open(const char *configuration, int unused);
// sup_env_get copies the value of key from an open configuration; 0 when found.
SUP_HIDDEN int sup_env_get(void *handle, const char *key, char *buffer, int unused, int size, int unused2);
// sup_env_close releases a handle of sup_env_open; null is ignored.
SUP_HIDDEN void sup_env_close(void *handle);
// sup_get_environment returns the current environment's name, "" for none;
// the text stays valid until the next sup_set_environment or sup_close_environment.
SUP_HIDDEN const char *sup_get_environment(void);
// sup_set_environment makes name (environments/NAME.ini, which must exist)
// the current environment; null or "" selects none.  Nonzero on success;
// on failure the current environment is unchanged.
SUP_HIDDEN int sup_set_environment(const char *name);
// sup_environment_string copies key's value in the current environment into
// buffer of size bytes; nonzero when found.
SUP_HIDDEN int sup_environment_string(const char *key, char *buffer, int size);
// sup_close_environment forgets a choice of sup_set_environment; the current
// environment is again the one KIRV_ENVIRONMENT names.
SUP_HIDDEN void sup_close_environment(void);
// sup_is_debug_mode_active_for is nonzero when the environment variable
// variable holds a list of words (separated by commas, blanks, tabs, colons
// or semicolons; compared ignoring case) that names topic or all_word.
SUP_HIDDEN int sup_is_debug_mode_active_for(const char *variable, const char *topic, const char *all_word, int unused);

#ifdef __cplusplus
}  // extern "C"

namespace kirv::support {

// fail_next_allocations makes the next count allocations of sup_malloc and
// sup_realloc fail as if memory had run out (tests only; 0 stops it).
void fail_next_allocations(int count);

}  // namespace kirv::support
#endif
