// suite_environment.cpp -- the suite environment: suite values,
// configurations and named environments, read from INI files (inih) in the
// one configuration directory.  Layout and keys: docs/suite_environment.md.
#include "support/support.h"

#include <ini.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Values = std::map<std::string, std::string>;

// A configuration file larger than this is not a configuration file.
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxNameLength = 200;

void (*g_warning_sink)(const char *line) = nullptr;

void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (g_warning_sink) g_warning_sink(line);
    else std::fprintf(stderr, "kirv: %s\n", line);
}

bool config_directory(std::string *directory) {
    const char *explicit_dir = std::getenv("KIRV_CONFIG_DIR");
    if (explicit_dir && *explicit_dir) {
        *directory = explicit_dir;
        return true;
    }
    // A relative XDG_CONFIG_HOME is invalid by its own rules and ignored.
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        *directory = std::string(xdg) + "/kirv";
        return true;
    }
    const char *home = std::getenv("HOME");
    if (home && *home) {
        *directory = std::string(home) + "/.config/kirv";
        return true;
    }
    return false;
}

// A name becomes a file name inside the directory: it may not climb out of
// it, name a hidden file, or be empty.
bool acceptable_name(const char *name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
    std::size_t n = std::strlen(name);
    if (n > kMaxNameLength || std::strchr(name, '/') != nullptr) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20) return false;
    return true;
}

bool read_whole_file(const std::string &path, std::string *text) {
    FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return false;
    char chunk[4096];
    std::size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (text->size() + n > kMaxFileBytes) {
            warn("%s: larger than %zu bytes, ignored", path.c_str(), kMaxFileBytes);
            ok = false;
            break;
        }
        text->append(chunk, n);
    }
    if (std::ferror(file)) ok = false;
    std::fclose(file);
    return ok;
}

// LineSource hands inih one line at a time.  inih splits a line longer than
// its buffer and would parse the tail as a line of its own; such a line is
// reported and replaced by an empty comment instead, so that no truncated
// value or stray key comes out of it.
struct LineSource {
    const std::string *text;
    const std::string *path;
    std::size_t at = 0;
    int line = 0;
};

char *next_line(char *buffer, int size, void *stream) {
    auto *source = static_cast<LineSource *>(stream);
    const std::string &text = *source->text;
    if (source->at >= text.size() || size < 3) return nullptr;
    std::size_t end = text.find('\n', source->at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::size_t length = end - source->at;
    ++source->line;
    if (length + 3 > static_cast<std::size_t>(size)) {
        warn("%s:%d: line longer than %d characters, ignored", source->path->c_str(),
                     source->line, size - 3);
        std::memcpy(buffer, ";\n", 3);
    } else {
        std::memcpy(buffer, text.data() + source->at, length);
        buffer[length] = '\0';
    }
    source->at = end;
    return buffer;
}

struct Collector {
    const char *own_section;
    Values *values;
};

// Keys count outside any section and in the section named after the file;
// other sections are left for other readers.  A later line wins.
int collect(void *user, const char *section, const char *name, const char *value) {
    auto *collector = static_cast<Collector *>(user);
    if (section[0] == '\0' || std::strcmp(section, collector->own_section) == 0)
        (*collector->values)[name] = value ? value : "";
    return 1;
}

// load reads directory/relative.ini; false when the file cannot be read.
bool load(const std::string &relative, const char *own_section, Values *values) {
    std::string directory;
    if (!config_directory(&directory)) return false;
    std::string path = directory + "/" + relative + ".ini";
    std::string text;
    if (!read_whole_file(path, &text)) return false;
    LineSource source{&text, &path};
    Collector collector{own_section, values};
    int result = ini_parse_stream(next_line, &source, collect, &collector);
    if (result > 0) warn("%s:%d: not a key = value line, ignored", path.c_str(), result);
    return result >= 0;
}

bool copy_value(const std::string &value, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return false;
    if (value.size() + 1 > static_cast<std::size_t>(size)) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}

bool lookup(const std::string &relative, const char *own_section, const char *key, char *buffer, int size) {
    if (key == nullptr) return false;
    Values values;
    if (!load(relative, own_section, &values)) return false;
    auto found = values.find(key);
    return found != values.end() && copy_value(found->second, buffer, size);
}

struct Configuration {
    Values values;
};

std::mutex environment_mutex;
std::optional<std::string> chosen_environment;  // set by sup_set_environment
std::string reported_environment;               // what sup_get_environment handed out

std::string current_environment() {
    std::lock_guard<std::mutex> guard(environment_mutex);
    if (chosen_environment) return *chosen_environment;
    const char *named = std::getenv("KIRV_ENVIRONMENT");
    return named && acceptable_name(named) ? named : "";
}

}  // namespace

extern "C" {

void sup_env_set_warning_sink(void (*sink)(const char *line)) { g_warning_sink = sink; }

int sup_env_init(void) {
    std::string directory;
    return config_directory(&directory) ? 1 : 0;
}

void sup_env_deinit(int) {}

int sup_env_get_suite(const char *name, char *buffer, int, int size, int) {
    return lookup("suite", "suite", name, buffer, size) ? 0 : 1;
}

void *sup_env_open(const char *configuration, int) {
    if (!acceptable_name(configuration)) return nullptr;
    auto *opened = new Configuration;
    if (!load(configuration, configuration, &opened->values)) {
        delete opened;
        return nullptr;
    }
    return opened;
}

int sup_env_get(void *handle, const char *key, char *buffer, int, int size, int) {
    if (handle == nullptr || key == nullptr) return 1;
    const Values &values = static_cast<Configuration *>(handle)->values;
    auto found = values.find(key);
    return found != values.end() && copy_value(found->second, buffer, size) ? 0 : 1;
}

void sup_env_close(void *handle) { delete static_cast<Configuration *>(handle); }

const char *sup_get_environment(void) {
    std::string name = current_environment();
    std::lock_guard<std::mutex> guard(environment_mutex);
    reported_environment = name;
    return reported_environment.c_str();
}

int sup_set_environment(const char *name) {
    if (name == nullptr || name[0] == '\0') {
        std::lock_guard<std::mutex> guard(environment_mutex);
        chosen_environment = std::string();
        return 1;
    }
    if (!acceptable_name(name)) return 0;
    std::string directory;
    if (!config_directory(&directory)) return 0;
    struct stat status;
    if (::stat((directory + "/environments/" + name + ".ini").c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    std::lock_guard<std::mutex> guard(environment_mutex);
    chosen_environment = std::string(name);
    return 1;
}

int sup_environment_string(const char *key, char *buffer, int size) {
    std::string name = current_environment();
    if (name.empty()) return 0;
    return lookup("environments/" + name, name.c_str(), key, buffer, size) ? 1 : 0;
}

void sup_close_environment(void) {
    std::lock_guard<std::mutex> guard(environment_mutex);
    chosen_environment.reset();
}

}  // extern "C"
