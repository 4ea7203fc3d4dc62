// files_scan_test.cpp -- the scanner of buffered remote files: tokens,
// signs, points and exponents, the 39-byte bound, the byte given back, and
// the C locale; every case is also scanned by the C library from a local
// stream, which must agree on the value and on where the input stands.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "support/child_process.h"

namespace {

using kirv::ScanKind;

// Feeds the scanner from memory and keeps the read position, so a test can ask afterwards which
// bytes were left unread.
class StringSource : public kirv::ScanSource {
  public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
    // The cast keeps bytes from 128 up positive: 0xFF comes back as 255 and cannot be taken for
    // the -1 that marks the end. At the end the position does not move.
    int next() override {
        if (at_ >= bytes_.size()) return -1;
        return static_cast<unsigned char>(bytes_[at_++]);
    }
    // Steps back by one byte. Since the end does not advance the position, a scanner that gave
    // back after a -1 would get the last real byte a second time. The check stops the position
    // from wrapping below 0.
    void give_back() override {
        ASSERT_GT(at_, 0u);
        --at_;
    }
    std::string rest() const { return bytes_.substr(at_); }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// One destination for all kinds: the scanner writes through a single pointer, and every member
// starts at that address. The string member has room for the longest token and its closing NUL.
union Value {
    int i;
    float f;
    double d;
    char c;
    char s[kirv::kScanTokenMax + 8];
};

// Turns a value into text so that results of all kinds can be compared as strings. Characters are
// shown as numbers, a blank as 32. Nine digits for float and seventeen for double keep
// neighbouring values apart, which is why 1.2 as a float reads 1.20000005.
std::string show(ScanKind kind, const Value &value) {
    char text[128];
    switch (kind) {
        case ScanKind::kChar: std::snprintf(text, sizeof text, "%d", value.c); break;
        case ScanKind::kInt: std::snprintf(text, sizeof text, "%d", value.i); break;
        case ScanKind::kFloat: std::snprintf(text, sizeof text, "%.9g", value.f); break;
        case ScanKind::kDouble: std::snprintf(text, sizeof text, "%.17g", value.d); break;
        case ScanKind::kString: return value.s;
    }
    return text;
}

// The value is left empty unless the result is 1, because a failed scan gives no value worth
// comparing.
struct Scanned {
    int result;
    std::string value, rest;
};

Scanned scan_remote_way(const std::string &bytes, ScanKind kind) {
    StringSource source(bytes);
    Value value{};
    int result = kirv::scan_source(source, kind, &value);
    return {result, result == 1 ? show(kind, value) : "", source.rest()};
}

Scanned scan_local_way(const std::string &bytes, ScanKind kind) {
    std::string copy = bytes;
    // The stream works directly on the bytes of the copy, so the copy has to live until fclose.
    FILE *stream = fmemopen(copy.data(), copy.size(), "r");
    EXPECT_NE(stream, nullptr);
    Value value{};
    int result = kirv::scan_stream(stream, kind, &value);
    std::string rest;
    // Reading on with fgetc also returns a byte the scan pushed back, so the rest is comparable
    // with StringSource::rest(). The variable is an int because EOF must stay different from a
    // byte value.
    for (int byte; (byte = std::fgetc(stream)) != EOF;) rest.push_back(static_cast<char>(byte));
    std::fclose(stream);
    return {result, result == 1 ? show(kind, value) : "", rest};
}

// The rest is part of each expectation, since the next conversion starts from there.
struct ScanCase {
    const char *input;
    const char *letters;
    int result;
    const char *value;
    const char *rest;
};

// Both are longer than the bound of 39 bytes, by 11 and 6 bytes.
const std::string kWord50(50, 'w');
const std::string kDigits45(45, '7');

TEST(FilesScan, TokensSignsAndTheByteGivenBack) {
    // A sign that turns out to start no number is still used up: "+-5" fails and leaves "-5". A
    // second point or exponent ends the number, so "1e5e6" gives 100000 and leaves "e6". Leading
    // white space is skipped for numbers and words but not for %c, where " y" gives 32.
    const std::vector<ScanCase> cases = {
        {"  -12abc", "d", 1, "-12", "abc"},
        {"12-34", "d", 1, "12", "-34"},
        {"+7 ", "d", 1, "7", " "},
        {"-", "d", -1, "", ""},
        {"+-5", "d", -1, "", "-5"},
        {"x1", "d", -1, "", "x1"},
        {"   ", "d", -1, "", ""},
        {"", "d", -1, "", ""},
        {"1.5e-3x", "lf", 1, "0.0015", "x"},
        {"-2.5E+2,", "le", 1, "-250", ","},
        {"1.2.3", "f", 1, "1.20000005", ".3"},
        {"1e5e6", "e", 1, "100000", "e6"},
        {"3-4", "lf", 1, "3", "-4"},
        {"\t\n 42\nnext", "d", 1, "42", "\nnext"},
        {"hello world", "s", 1, "hello", " world"},
        {"x", "c", 1, "120", ""},
        {" y", "c", 1, "32", "y"},
        {"", "c", -1, "", ""},
    };
    for (const ScanCase &c : cases) {
        ScanKind kind;
        // The kind has no value until this succeeds, so the test stops here if the letters are
        // refused.
        ASSERT_TRUE(kirv::scan_kind(c.letters, &kind)) << c.letters;
        Scanned remote = scan_remote_way(c.input, kind);
        EXPECT_EQ(remote.result, c.result) << "'" << c.input << "' %" << c.letters;
        EXPECT_EQ(remote.value, c.value) << "'" << c.input << "' %" << c.letters;
        EXPECT_EQ(remote.rest, c.rest) << "'" << c.input << "' %" << c.letters;
        // The C library agrees on the value and on where the input stands.
        Scanned local = scan_local_way(c.input, kind);
        EXPECT_EQ(local.result, remote.result) << "'" << c.input << "' %" << c.letters;
        EXPECT_EQ(local.value, remote.value) << "'" << c.input << "' %" << c.letters;
        EXPECT_EQ(local.rest, remote.rest) << "'" << c.input << "' %" << c.letters;
    }
}

TEST(FilesScan, TokensStopAt39BytesAndLeaveTheRestUnread) {
    struct Bounded {
        std::string input;
        const char *letters;
    };
    for (const Bounded &c : std::vector<Bounded>{{kWord50 + " tail", "s"}, {kDigits45 + "\n", "lf"}}) {
        ScanKind kind;
        ASSERT_TRUE(kirv::scan_kind(c.letters, &kind));
        Scanned remote = scan_remote_way(c.input, kind);
        Scanned local = scan_local_way(c.input, kind);
        EXPECT_EQ(remote.result, 1);
        // For the word, 11 w's and " tail" remain; for the digits, six 7s and the newline. The
        // byte after the bound must be given back or never read.
        EXPECT_EQ(remote.rest, c.input.substr(39)) << c.letters;
        EXPECT_EQ(local.result, remote.result);
        EXPECT_EQ(local.value, remote.value);
        EXPECT_EQ(local.rest, remote.rest);
    }
    // This input has no blank at all, so the bound alone ends the token.
    Scanned word = scan_remote_way(kWord50, ScanKind::kString);
    EXPECT_EQ(word.value, std::string(39, 'w'));
}

TEST(FilesScan, ConversionLetters) {
    struct Letters {
        const char *letters;
        bool valid;
        ScanKind kind;
    };
    // Only the leading letters count: "dx" and "lf %d" are accepted and what follows is ignored.
    // An l must be followed by e or f, so "l" and "ld" are refused, and so is a width as in "5d".
    for (const Letters &c : std::vector<Letters>{{"c", true, ScanKind::kChar},
                                                 {"d", true, ScanKind::kInt},
                                                 {"dx", true, ScanKind::kInt},
                                                 {"e", true, ScanKind::kFloat},
                                                 {"f", true, ScanKind::kFloat},
                                                 {"s", true, ScanKind::kString},
                                                 {"le", true, ScanKind::kDouble},
                                                 {"lf %d", true, ScanKind::kDouble},
                                                 {"l", false, ScanKind::kChar},
                                                 {"ld", false, ScanKind::kChar},
                                                 {"x", false, ScanKind::kChar},
                                                 {"5d", false, ScanKind::kChar},
                                                 {"", false, ScanKind::kChar}}) {
        ScanKind kind = ScanKind::kChar;
        EXPECT_EQ(kirv::scan_kind(c.letters, &kind), c.valid) << c.letters;
        // The kind is compared for valid letters only; a refusal promises nothing about it.
        if (c.valid) {
            EXPECT_EQ(kind, c.kind) << c.letters;
        }
    }
    EXPECT_FALSE(kirv::scan_kind(nullptr, nullptr));
    int value = 0;
    void *destination = &value;
    // Both calls are refused with -1, one for its letter and the other for the missing list of
    // destinations.
    EXPECT_EQ(kirv_fileR_fscanf(stdin, 1, "x", &destination), -1);
    EXPECT_EQ(kirv_fileR_fscanf(stdin, 1, "d", nullptr), -1);
}

TEST(FilesScan, LocalFscanfWalksTheFormatAndStopsAtTheFirstFailure) {
    KirvChanType = KIRV_CHAN_PIPE;
    std::string bytes = "12-34 2.5 word% 9 x";
    FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
    ASSERT_NE(stream, nullptr);
    int a = 0, b = 0, d = 0;
    double c = 0;
    char word[40] = {};
    // Text between conversions is not matched; "%%" takes no argument.
    EXPECT_EQ(kirv_fscanf(stream, 0, "%d,%d %lf %s %% %d", &a, &b, &c, word, &d), 5);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -34);
    EXPECT_DOUBLE_EQ(c, 2.5);
    EXPECT_STREQ(word, "word%");
    EXPECT_EQ(d, 9);
    // What is left is " x", so the first conversion fails. The result is then -1 and not a count
    // of 0.
    EXPECT_EQ(kirv_fscanf(stream, 0, "%d %d", &a, &b), -1);
    std::fclose(stream);
    KirvChanType = KIRV_CHAN_CONSOLE;
}

// A locale whose decimal separator is the comma, made in a private
// directory; the test is skipped where localedef or the sources are missing.
TEST(FilesScan, NumbersAreReadInTheCLocaleWhateverTheProgramSet) {
    std::string dir = kirv::test::temp_dir("kirv_locale");
    std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    // A failed command means the locale cannot be built here, so the directory is removed before
    // the skip leaves the test.
    if (std::system(command.c_str()) != 0) {
        kirv::test::remove_tree(dir);
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here";
    }
    setenv("LOCPATH", dir.c_str(), 1);
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    double check = 0;
    // Under the comma locale the C library stops at the point and reads 1. Without this check the
    // test could pass while the locale had no effect.
    std::sscanf("1.5", "%lf", &check);
    EXPECT_EQ(check, 1.0) << "the comma locale is in force";

    Scanned remote = scan_remote_way("1.5e1 ", ScanKind::kDouble);
    Scanned local = scan_local_way("1.5e1 ", ScanKind::kDouble);
    // Both scans are done, so the locale and the directory are put back before the checks. A
    // failing check then cannot leave the comma locale on for later tests.
    std::setlocale(LC_ALL, previous.c_str());
    unsetenv("LOCPATH");
    kirv::test::remove_tree(dir);
    // The input 1.5e1 gives 15 only if the point is taken as the decimal separator; a scan that
    // followed the locale would stop there with 1.
    EXPECT_EQ(remote.value, "15");
    EXPECT_EQ(local.value, "15");
    EXPECT_EQ(remote.rest, " ");
}

}  // namespace
