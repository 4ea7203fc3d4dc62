// Support library: the suite environment read from a private configuration
// directory, environment-variable expansion, debug topics, and the string,
// path and number helpers whose edges callers rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// SuiteEnvironment points KIRV_CONFIG_DIR at a fresh directory for each test.
class SuiteEnvironment : public ::testing::Test {
protected:
    // The support library keeps environment state between calls, so it is closed once the
    // variables are set; the test then reads from the new directory and not from what an earlier
    // test had opened. An ASSERT that fails in SetUp makes the test body be skipped.
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; the finished name
        // is copied into dir_ afterwards.
        char pattern[] = "/tmp/kirv-support-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("KIRV_CONFIG_DIR", dir_.c_str(), 1);
        unsetenv("KIRV_ENVIRONMENT");
        sup_close_environment();
    }
    void TearDown() override {
        // Closed first, so the library lets go of its state before the variables and the directory
        // behind it disappear.
        sup_close_environment();
        unsetenv("KIRV_CONFIG_DIR");
        unsetenv("KIRV_ENVIRONMENT");
        fs::remove_all(dir_);
    }
    // Creates missing parent directories, so "environments/lab.ini" works without preparation. The
    // temporary stream closes at the end of its statement, which puts the text on disk before the
    // library reads it.
    void write(const std::string &relative, const std::string &text) {
        fs::create_directories(fs::path(dir_ / fs::path(relative)).parent_path());
        std::ofstream(dir_ / fs::path(relative)) << text;
    }
    fs::path dir_;
};

// HOME_DIR appears twice in the file, and the later one under [other] must not win. Blanks around
// the equals sign do not belong to the value. These getters return 0 for success and something
// else for a missing key.
TEST_F(SuiteEnvironment, SuiteValuesComeFromSuiteIniOutsideOrInTheirSection) {
    write("suite.ini", "DODUZIDI_SOCKET = 1600\n[suite]\nHOME_DIR = /opt/suite\n[other]\nHOME_DIR = wrong\n");
    char value[SUP_ENV_VALUE_SIZE];
    ASSERT_EQ(sup_env_get_suite("DODUZIDI_SOCKET", value, 0, sizeof value, 0), 0);
    EXPECT_STREQ(value, "1600");
    ASSERT_EQ(sup_env_get_suite("HOME_DIR", value, 0, sizeof value, 0), 0);
    EXPECT_STREQ(value, "/opt/suite");
    EXPECT_NE(sup_env_get_suite("MISSING", value, 0, sizeof value, 0), 0);
}

TEST_F(SuiteEnvironment, AValueThatDoesNotFitIsNotHandedOutTruncated) {
    write("suite.ini", "LONG = 0123456789\n");
    // The value needs 11 bytes with its terminator and the buffer has 8. It starts as "x" so that
    // the empty string found afterwards proves the call cleared it; a caller that ignores the
    // return value then sees nothing instead of "0123456".
    char value[8] = "x";
    EXPECT_NE(sup_env_get_suite("LONG", value, 0, sizeof value, 0), 0);
    EXPECT_STREQ(value, "");
}

TEST_F(SuiteEnvironment, ConfigurationsOpenByNameAndRefuseNamesOutsideTheDirectory) {
    write("tool.ini", "[tool]\nmode = fast\n");
    write("secret.ini", "mode = leaked\n");
    void *handle = sup_env_open("tool", 0);
    ASSERT_NE(handle, nullptr);
    char value[SUP_ENV_VALUE_SIZE];
    ASSERT_EQ(sup_env_get(handle, "mode", value, 0, sizeof value, 0), 0);
    EXPECT_STREQ(value, "fast");
    EXPECT_NE(sup_env_get(handle, "absent", value, 0, sizeof value, 0), 0);
    sup_env_close(handle);

    // Each of these must give a null handle: an empty name, a name with a leading dot, two that
    // contain a slash, and a plain name that has no file.
    for (const char *name : {"", ".hidden", "../secret", "sub/tool", "absent"})
        EXPECT_EQ(sup_env_open(name, 0), nullptr) << name;
}

// Mind the return values: sup_environment_string and sup_set_environment give nonzero for success
// and 0 for failure, the reverse of sup_env_get and sup_env_get_suite.
TEST_F(SuiteEnvironment, NamedEnvironmentsFromTheVariableOrChosenByTheProgram) {
    write("environments/lab.ini", "PLOTTER = lab-plotter\n");
    write("environments/home.ini", "PLOTTER = home-plotter\n");
    char value[SUP_ENV_VALUE_SIZE];
    EXPECT_STREQ(sup_get_environment(), "");
    EXPECT_EQ(sup_environment_string("PLOTTER", value, sizeof value), 0);

    // The variable is set after a lookup has already found no environment, so that empty answer
    // must not have been remembered.
    setenv("KIRV_ENVIRONMENT", "lab", 1);
    EXPECT_STREQ(sup_get_environment(), "lab");
    ASSERT_NE(sup_environment_string("PLOTTER", value, sizeof value), 0);
    EXPECT_STREQ(value, "lab-plotter");

    // The program's own choice wins over the variable, which still says "lab" at this point.
    ASSERT_NE(sup_set_environment("home"), 0);
    ASSERT_NE(sup_environment_string("PLOTTER", value, sizeof value), 0);
    EXPECT_STREQ(value, "home-plotter");
    EXPECT_EQ(sup_set_environment("nowhere"), 0);  // unchanged on failure
    EXPECT_STREQ(sup_get_environment(), "home");

    // Closing drops the program's choice, and the variable decides again.
    sup_close_environment();
    EXPECT_STREQ(sup_get_environment(), "lab");
}

// An unset variable expands to nothing, but text that is not a complete reference stays as
// written: "$5" because a name can't start with a digit, a lone "$", and a brace that is never
// closed.
TEST(SupportExpansion, VariablesAreExpandedAndOverflowIsReported) {
    setenv("KIRV_TEST_WORD", "value", 1);
    unsetenv("KIRV_TEST_UNSET");
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"a $KIRV_TEST_WORD b", "a value b"},
        {"${KIRV_TEST_WORD}x", "valuex"},
        {"[$KIRV_TEST_UNSET]", "[]"},
        {"cost $5 and $", "cost $5 and $"},
        {"${KIRV_TEST_WORD", "${KIRV_TEST_WORD"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        EXPECT_EQ(sup_env_expand_str(c.text, buffer, sizeof buffer, 0), 0) << c.text;
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }
    char small[6];
    // "value!" needs 7 bytes with its terminator and the buffer has 6. The call returns 1 for the
    // overflow but still leaves a terminated text of 5 characters.
    EXPECT_EQ(sup_env_expand_str("$KIRV_TEST_WORD!", small, sizeof small, 0), 1);
    EXPECT_EQ(std::string(small).size(), 5u);
}

// Commas, blanks and semicolons all separate words, and a topic has to match a whole word: "file"
// is not found although "files" is listed. The third argument is the word that switches on every
// topic.
TEST(SupportDebugTopics, WordListsNameTopicsOrTheAllWordIgnoringCase) {
    setenv("KIRV_TEST_DEBUG", "Sockets, files;TIMERS", 1);
    EXPECT_NE(sup_is_debug_mode_active_for("KIRV_TEST_DEBUG", "timers", "all", 0), 0);
    EXPECT_NE(sup_is_debug_mode_active_for("KIRV_TEST_DEBUG", "files", "all", 0), 0);
    EXPECT_EQ(sup_is_debug_mode_active_for("KIRV_TEST_DEBUG", "file", "all", 0), 0);
    setenv("KIRV_TEST_DEBUG", "ALL", 1);
    EXPECT_NE(sup_is_debug_mode_active_for("KIRV_TEST_DEBUG", "anything", "all", 0), 0);
    unsetenv("KIRV_TEST_DEBUG");
    EXPECT_EQ(sup_is_debug_mode_active_for("KIRV_TEST_DEBUG", "timers", "all", 0), 0);
}

// The size is that of the whole buffer for the append as well, unlike the count in the C library's
// strncat. With 5 bytes, "ab" plus "xyz" gives "abxy", and appending to a full "abcd" changes
// nothing. Null counts as an empty string throughout.
TEST(SupportStrings, CopiesTruncateAndStayTerminated) {
    char buffer[5];
    EXPECT_STREQ(sup_strncpy(buffer, "abcdefgh", sizeof buffer), "abcd");
    EXPECT_STREQ(sup_strncat(buffer, "xyz", sizeof buffer), "abcd");
    sup_strncpy(buffer, "ab", sizeof buffer);
    EXPECT_STREQ(sup_strncat(buffer, "xyz", sizeof buffer), "abxy");
    EXPECT_STREQ(sup_strncpy(buffer, nullptr, sizeof buffer), "");
    EXPECT_EQ(sup_strlength(nullptr), 0);
    EXPECT_EQ(sup_strcmp(nullptr, ""), 0);
    EXPECT_LT(sup_strcmp("a", "b"), 0);
}

// The position is the index of the last dot in the last component, so "dir/x.tar.gz" gives 9 and
// not 5. A dot that starts the name, as in ".rc", begins no extension, while a dot at the end, as
// in "a.", does.
TEST(SupportPaths, ExtensionsAreFoundInTheLastComponentOnly) {
    struct Case {
        const char *path;
        int has, position;
    } cases[] = {
        {"a.b", 1, 1}, {"a.", 1, 1}, {".rc", 0, -1}, {"dir.d/file", 0, -1}, {"dir/x.tar.gz", 1, 9}, {"", 0, -1},
    };
    for (const Case &c : cases) {
        // Starts at 99 so that the -1 expected for a path without an extension must have been
        // written by the call.
        int position = 99;
        EXPECT_EQ(sup_hasext(c.path, &position) != 0, c.has != 0) << c.path;
        EXPECT_EQ(position, c.position) << c.path;
    }
    int drive = 7;
    EXPECT_EQ(sup_hasdrv("/usr/bin", &drive), 0);
    EXPECT_EQ(drive, 0);
    char small[2];
    EXPECT_EQ(sup_getdefpath(small, sizeof small), 0);
}

TEST(SupportNumbers, FormattedRightAlignedWithClampedPrecision) {
    char buffer[SUP_NUMBER_TEXT_SIZE];
    // Precision counts significant digits, not decimals: 3 gives "3.14", which is padded on the
    // left with four blanks to the width of 8.
    EXPECT_STREQ(sup_dbltoas(3.14159, 8, 3, buffer), "    3.14");
    EXPECT_STREQ(sup_dbltoas(0.5, 0, -1, buffer), "0.5");
    // A width of 1000 is cut to SUP_NUMBER_WIDTH_MAX, which keeps the text within the fixed-size
    // buffer. Precisions out of range, such as -1 and 40, are adjusted as well instead of failing.
    EXPECT_EQ(std::string(sup_dbltoas(1.0, 1000, 3, buffer)).size(), static_cast<std::size_t>(SUP_NUMBER_WIDTH_MAX));
    EXPECT_STREQ(sup_flttoas(2.5f, 0, 40, buffer), "2.5");
    EXPECT_TRUE(std::isnan(sup_quiet_nan()));
}

}  // namespace
