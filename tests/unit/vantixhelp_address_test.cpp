// vantixhelp_address_test.cpp -- only http, https and file addresses reach
// the help viewer, never one that reads as an option or holds blanks; file
// addresses are built encoded.
#include <gtest/gtest.h>

#include "help_address.h"

namespace {

TEST(HelpAddress, OnlyPlainHttpHttpsAndFileAddressesPass) {
    struct Case {
        std::string address;
        const char *reason;  // "" when accepted
    };
    const Case cases[] = {
        {"http://example.org/", ""},
        {"HTTPS://example.org/a?b=c#d", ""},
        {"file:///usr/share/doc/index.html", ""},
        {"file://localhost/usr/share/doc/", ""},
        {"https://h\xc3\xa9.example/", ""},
        {"", "no address given"},
        {"-h", "may not begin with \"-\""},
        {"--help=http://x/", "may not begin with \"-\""},
        {"http://a b/", "blanks or control characters"},
        {"http://a/\nb", "blanks or control characters"},
        {"http://a/\tb", "blanks or control characters"},
        {std::string("http://a/\x7f"), "blanks or control characters"},
        {"javascript:alert(1)", "only http, https and file"},
        {"ftp://example.org/", "only http, https and file"},
        {"mailto:a@b", "only http, https and file"},
        {"/etc/passwd", "only http, https and file"},
        {"example.org", "only http, https and file"},
        {"http:example.org", "needs a host"},
        {"http://", "needs a host"},
        {"https:///path", "needs a host"},
        {"file://otherhost/etc/passwd", "must be file:///path"},
        {"file:etc/passwd", "must be file:///path"},
        {"http://x/" + std::string(5000, 'a'), "longer than 4096"},
    };
    for (const Case &c : cases) {
        std::string why = vantixhelp::check_address(c.address);
        // Accepted addresses need a branch of their own. Searching for an empty reason succeeds in
        // every string, so the test below would pass even if check_address had returned a
        // complaint.
        if (*c.reason == '\0')
            EXPECT_EQ(why, "") << c.address;
        else
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.address << ": " << why;
    }
}

// Slashes in the path stay, but "#" and "%" are encoded, so a file name can't start a fragment or
// imitate an escape. The second argument becomes the fragment, and the "#" is left out when it is
// empty.
TEST(HelpAddress, FileAddressesAreEncoded) {
    EXPECT_EQ(vantixhelp::file_address("/a b/c#d%.html", ""), "file:///a%20b/c%23d%25.html");
    EXPECT_EQ(vantixhelp::file_address("/x.html", "part 2"), "file:///x.html#part%202");
    // Encoding works byte by byte with two capital hex digits, so 0x0f keeps its leading zero. "&"
    // and "=" are encoded too, which lets the result stand as a value in a query.
    EXPECT_EQ(vantixhelp::percent_encode("a&b=c d\x0f\xff-_.~"), "a%26b%3Dc%20d%0F%FF-_.~");
    // Ties the two functions together: even a path with a dash, a blank and a newline gives an
    // address that the check accepts.
    EXPECT_EQ(vantixhelp::check_address(vantixhelp::file_address("/-rf /\n", "x y")), "");
}

}  // namespace
