// gen_constants.cpp -- writes kirv/_constants.py from the library's own
// tables in kirv.h (the category and error X-macro lists), so the Python
// enums never hold a copy of their own: the build makes them anew.
#include <cstdio>
#include <string>

#include "kirv/kirv.h"

namespace {

// A Python string literal of a C text (the messages are plain ASCII).
std::string quoted(const char *text) {
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
    FILE *out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs("\"\"\"The library's category codes and error numbers (made by the build from kirv.h).\"\"\"\n\n"
               "from enum import IntEnum\n\n"
               "__all__ = [\"Category\", \"Error\", \"Status\", \"CATEGORY_WIRE_NAMES\", \"ERROR_MESSAGES\"]\n\n\n"
               "class Category(IntEnum):\n"
               "    \"\"\"A message category; the member name is the wire name with '?' as '_Q'.\"\"\"\n\n",
               out);
#define KIRV_PY_CATEGORY(code, name, text) std::fprintf(out, "    %s = %d\n", #name, code);
    KIRV_CATEGORY_LIST(KIRV_PY_CATEGORY)
#undef KIRV_PY_CATEGORY
    std::fputs("\n\nclass Error(IntEnum):\n"
               "    \"\"\"An error number of the library (KirvErrorNo); ERROR_MESSAGES gives its text.\"\"\"\n\n",
               out);
#define KIRV_PY_ERROR(number, name, text) std::fprintf(out, "    %s = %d\n", #name, number);
    KIRV_ERROR_LIST(KIRV_PY_ERROR)
#undef KIRV_PY_ERROR
    std::fprintf(out,
                 "\n\nclass Status(IntEnum):\n"
                 "    \"\"\"A process's status code.\"\"\"\n\n"
                 "    IDLE = %d\n    BUSY = %d\n    DEAD = %d\n",
                 KIRV_IDLE, KIRV_BUSY, KIRV_DEAD);
    std::fputs("\n\n#: The name each category has on the wire.\nCATEGORY_WIRE_NAMES = {\n", out);
#define KIRV_PY_WIRE(code, name, text) std::fprintf(out, "    Category.%s: %s,\n", #name, quoted(text).c_str());
    KIRV_CATEGORY_LIST(KIRV_PY_WIRE)
#undef KIRV_PY_WIRE
    std::fputs("}\n\n#: The library's message for each error number.\nERROR_MESSAGES = {\n", out);
#define KIRV_PY_MESSAGE(number, name, text) std::fprintf(out, "    Error.%s: %s,\n", #name, quoted(text).c_str());
    KIRV_ERROR_LIST(KIRV_PY_MESSAGE)
#undef KIRV_PY_MESSAGE
    std::fputs("}\n", out);
    return out == stdout || std::fclose(out) == 0 ? 0 : 1;
}
