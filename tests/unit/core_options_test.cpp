// core_options_test.cpp -- the option walk on real vectors: what it removes,
// where it stops, what each option leaves in the process state, and the
// vector compression under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "support/support.h"

namespace {

// Vector holds an argv the way main receives it: NULL-terminated, with
// entries the walk may move around.
struct Vector {
    // The pointers are taken from words_, after the move, because a short string may keep its
    // characters inside the object and moving it changes their address. For the same reason a copy
    // of a Vector would still point into the original's strings.
    explicit Vector(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string &w : words_) pointers.push_back(w.data());
        pointers.push_back(nullptr);
        count = static_cast<int>(words_.size());
    }
    // Reads through pointers and count, which the walk changes; words_ keeps the full original
    // list throughout.
    std::vector<std::string> remaining() const {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(pointers[i]);
        return out;
    }
    std::vector<char *> pointers;
    // Plays the part of argc: the terminating NULL is not counted, so pointers[count] must be NULL
    // before and after a walk.
    int count = 0;

  private:
    std::vector<std::string> words_;
};

class Options : public ::testing::Test {
  protected:
    void SetUp() override {
        kirv::install_hooks();
        reset();
    }
    void TearDown() override { reset(); }
    static void reset() {
        for (int i = 0; i < KIRV_NUM_OPTIONS; ++i) {
            const char *text = kirv::option_text(static_cast<kirv::OptionIndex>(i));
            sup_mem_free(const_cast<char *>(text));
            KirvArgs[i].value = 0;
        }
        KirvChanType = KIRV_CHAN_CONSOLE;
        KirvSleepSecond = 0;
        KirvErrorNo = 0;
        kirv::g_channel_socket = -1;
        kirv_num_chan(KIRV_DEFAULT_HANDLES);
        kirv::reset_table();
    }
    static std::string text(kirv::OptionIndex option) {
        const char *t = kirv::option_text(option);
        return t ? t : "(none)";
    }
};

using Words = std::vector<std::string>;

// The position of a name matters as much as its spelling: KirvArgs is indexed by the same numbers
// that reset casts to OptionIndex.
TEST_F(Options, TheTableHoldsTheFourteenNamesInOrder) {
    const char *names[] = {"-yav_asciionly", "-yav_debug",   "-yav_disable",    "-yav_enable", "-yav_noheader",
                           "-yav_outfile",   "-yav_parentid", "-yav_parentname", "-yav_display", "-yav_sockfd",
                           "-yav_nochan",    "-yav_sleep",   "-yav_stderr",     "-yav_channels"};
    for (int i = 0; i < KIRV_NUM_OPTIONS; ++i) {
        EXPECT_STREQ(KirvArgs[i].name, names[i]);
        EXPECT_EQ(KirvArgs[i].value, 0) << names[i];
    }
    EXPECT_EQ(sizeof(KirvArgs[0].value), sizeof(void *));
}

// An option leaves together with its argument, and a later channel option overrides an earlier
// one. In the fifth case -yav_nochan first selects no channel, then -yav_parentid takes "1@h" with
// it and selects the pipe, which leaves "prog" and "a".
TEST_F(Options, RemovalAndChannelType) {
    struct Case {
        Words argv;
        Words remaining;
        int channel;
    };
    const Case cases[] = {
        {{"prog", "-x", "-yav_nochan", "-y"}, {"prog", "-x", "-y"}, KIRV_CHAN_NONE},
        {{"prog"}, {"prog"}, KIRV_CHAN_CONSOLE},
        // argv[0] is never an option; unknown -yav_ words and -yav_noconsole stay.
        {{"-yav_nochan", "-yav_bogus", "-yav_noconsole"}, {"-yav_nochan", "-yav_bogus", "-yav_noconsole"},
         KIRV_CHAN_CONSOLE},
        {{"prog", "-yav_parentid", "1@h", "-yav_nochan"}, {"prog"}, KIRV_CHAN_NONE},
        {{"prog", "-yav_nochan", "-yav_parentid", "1@h", "a"}, {"prog", "a"}, KIRV_CHAN_PIPE},
        {{"prog", "-yav_nochan", "-yav_debug"}, {"prog"}, KIRV_CHAN_CONSOLE},
        {{"prog", "-yav_asciionly", "-yav_noheader", "-yav_stderr", "x"}, {"prog", "x"}, KIRV_CHAN_CONSOLE},
        // The same option twice: both go, the last copy is kept.
        {{"prog", "-yav_display", ":1", "-yav_display", ":2"}, {"prog"}, KIRV_CHAN_CONSOLE},
    };
    for (const Case &c : cases) {
        // Without this the second case, a bare "prog", would still see KIRV_CHAN_NONE from the
        // first.
        reset();
        Vector v(c.argv);
        ASSERT_TRUE(kirv::parse_options(&v.count, v.pointers.data()));
        EXPECT_EQ(v.remaining(), c.remaining) << c.argv.size();
        EXPECT_EQ(v.pointers[v.count], nullptr) << "the vector stays NULL-terminated";
        EXPECT_EQ(KirvChanType, c.channel) << c.argv.size();
    }
    // Looks at the state left by the last case, so the case with two -yav_display options has to
    // stay at the end of the list.
    EXPECT_EQ(text(kirv::kOptDisplay), ":2");
}

// An option short of arguments stays in the vector and ends the walk, yet parse_options returns
// true and sets no error. -yav_enable needs two words, so "srv" alone is incomplete.
TEST_F(Options, MissingArgumentsStopTheWalkWithoutFailing) {
    const Words cases[] = {
        {"prog", "-yav_enable", "srv"},
        {"prog", "-yav_outfile"},
        {"prog", "-yav_channels"},
        {"prog", "-yav_nochan", "-yav_sleep"},
        {"prog", "-yav_enable", "srv", "1@h", "-yav_parentname"},
    };
    for (const Words &argv : cases) {
        reset();
        Vector v(argv);
        ASSERT_TRUE(kirv::parse_options(&v.count, v.pointers.data()));
        // In the first four words lists without a complete leading option nothing is removed, so
        // the whole vector is the starting expectation.
        Words expected = argv;
        // Whatever came before the incomplete option has been taken.
        if (argv[1] == "-yav_nochan") expected = {"prog", "-yav_sleep"};
        // Two cases begin with -yav_enable; the length tells them apart. The one with five words
        // has both arguments, so three words go and only the unfinished -yav_parentname remains
        // after "prog".
        if (argv[1] == "-yav_enable" && argv.size() == 5) expected = {"prog", "-yav_parentname"};
        EXPECT_EQ(v.remaining(), expected) << argv[1];
        EXPECT_EQ(KirvErrorNo, 0);
    }
}

// -yav_debug changes the channel type back to the console but leaves the descriptor that
// -yav_sockfd stored.
TEST_F(Options, LastChannelOptionDecidesAndTheSocketIsKept) {
    Vector v({"prog", "-yav_sockfd", "7", "-yav_debug"});
    ASSERT_TRUE(kirv::parse_options(&v.count, v.pointers.data()));
    EXPECT_EQ(v.remaining(), Words{"prog"});
    EXPECT_EQ(KirvChanType, KIRV_CHAN_CONSOLE);
    EXPECT_EQ(kirv::g_channel_socket, 7);
    EXPECT_EQ(text(kirv::kOptSockFd), "7");
    EXPECT_TRUE(kirv::option_seen(kirv::kOptDebug));
    // The answer is 1 although -yav_asciionly was not among the words.
    EXPECT_EQ(kirv_if_asciionly(), 1);
}

// A descriptor with trailing letters, a minus sign or too many digits leaves the socket at -1,
// whereas a negative sleep is stored as given. For the table size, 10 leaves 40, 100 is taken as
// it is, and 1000 or an overflowing number ends at 256.
TEST_F(Options, NumbersThatAreNotNumbers) {
    struct Case {
        Words argv;
        int socket;
        int sleep;
        int table;
    };
    const Case cases[] = {
        {{"prog", "-yav_sockfd", "abc"}, -1, 0, 40},
        {{"prog", "-yav_sockfd", "7x"}, -1, 0, 40},
        {{"prog", "-yav_sockfd", "-3"}, -1, 0, 40},
        {{"prog", "-yav_sockfd", "99999999999"}, -1, 0, 40},
        {{"prog", "-yav_sleep", "abc"}, -1, 0, 40},
        {{"prog", "-yav_sleep", "-4"}, -1, -4, 40},
        {{"prog", "-yav_channels", "abc"}, -1, 0, 40},
        {{"prog", "-yav_channels", "10"}, -1, 0, 40},
        {{"prog", "-yav_channels", "100"}, -1, 0, 100},
        {{"prog", "-yav_channels", "1000"}, -1, 0, 256},
        {{"prog", "-yav_channels", "99999999999"}, -1, 0, 256},
    };
    for (const Case &c : cases) {
        reset();
        Vector v(c.argv);
        ASSERT_TRUE(kirv::parse_options(&v.count, v.pointers.data()));
        // The option and its argument are removed even when the number is refused, so only "prog"
        // is left.
        EXPECT_EQ(v.count, 1);
        EXPECT_EQ(kirv::g_channel_socket, c.socket) << c.argv[1] << " " << c.argv[2];
        EXPECT_EQ(KirvSleepSecond, c.sleep) << c.argv[1] << " " << c.argv[2];
        // The argument -1 serves to read the current table size.
        EXPECT_EQ(kirv_num_chan(-1), c.table) << c.argv[1] << " " << c.argv[2];
    }
}

TEST_F(Options, ParentOptionsKeepCopiesThatDeinitFrees) {
    Vector v({"prog", "-yav_parentid", "1234@hostb", "-yav_parentname", "sim", "-yav_outfile", "log"});
    ASSERT_TRUE(kirv::parse_options(&v.count, v.pointers.data()));
    EXPECT_EQ(KirvChanType, KIRV_CHAN_PIPE);
    EXPECT_EQ(text(kirv::kOptParentId), "1234@hostb");
    EXPECT_EQ(text(kirv::kOptParentName), "sim");
    EXPECT_EQ(text(kirv::kOptOutfile), "log");
    // The copies are the library's own, not the vector's strings.
    EXPECT_NE(kirv::option_text(kirv::kOptParentId), v.pointers[2]);
    // Freeing also clears the slots, so the options count as not seen and the reset in TearDown
    // does not meet the released copies again.
    kirv::free_option_copies();
    EXPECT_FALSE(kirv::option_seen(kirv::kOptParentId));
    EXPECT_FALSE(kirv::option_seen(kirv::kOptParentName));
    EXPECT_FALSE(kirv::option_seen(kirv::kOptOutfile));
}

// -yav_disable claims a table entry as it is read, and -yav_parentid claims none: "srv" sits in
// entry 0, so the next new handle is 1.
TEST_F(Options, DisableBeforeParentTakesEntryZero) {
    Vector v({"prog", "-yav_disable", "srv", "-yav_parentid", "1234@hostb"});
    ASSERT_TRUE(kirv::parse_options(&v.count, v.pointers.data()));
    EXPECT_EQ(v.remaining(), Words{"prog"});
    EXPECT_EQ(kirv::entry(0).state, KIRV_DISABLED);
    ASSERT_NE(kirv::entry(0).program, nullptr);
    EXPECT_STREQ(kirv::entry(0).program, "srv");
    int next = -1;
    ASSERT_EQ(kirvP_get_new_kirvHandle(&next), 1);
    EXPECT_EQ(next, 1);
}

TEST_F(Options, AFailedCopyIsError35) {
    Vector v({"prog", "-yav_outfile", "log"});
    // A single failure might be hidden, because sup_malloc can try again after a low-memory
    // handler has run; a large count makes the retries fail too.
    kirv::support::fail_next_allocations(1000);
    bool ok = kirv::parse_options(&v.count, v.pointers.data());
    // Failures are switched off before the checks, so a failed check cannot leave them on for the
    // cleanup or for later tests.
    kirv::support::fail_next_allocations(0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KirvErrorNo, 35);
    EXPECT_FALSE(kirv::option_seen(kirv::kOptOutfile));
}

// Needs no fixture, as the function works only on the vector and count it is given. Index 1 with n
// 2 drops "b" and "c", moves "d" and "e" to places 1 and 2, puts NULL at 3 and lowers the count to
// 3. An index of -1 or 5 lies outside the five words and changes nothing, but the result is still
// 1.
TEST(CompressArgs, MovesDownAndKeepsTheVectorTerminated) {
    struct Case {
        int index, n;
        Words remaining;
    };
    const Case cases[] = {
        {1, 2, {"a", "d", "e"}},
        {4, 1, {"a", "b", "c", "d"}},
        {0, 5, {}},
        {3, 9, {"a", "b", "c"}},  // more than there is: up to the end
        {1, 0, {"a", "b", "c", "d", "e"}},
        {-1, 1, {"a", "b", "c", "d", "e"}},
        {5, 1, {"a", "b", "c", "d", "e"}},
    };
    for (const Case &c : cases) {
        Vector v({"a", "b", "c", "d", "e"});
        EXPECT_EQ(kirv_util_compress_args(v.pointers.data(), c.index, &v.count, c.n), 1);
        EXPECT_EQ(v.remaining(), c.remaining) << c.index << "," << c.n;
        EXPECT_EQ(v.pointers[v.count], nullptr) << c.index << "," << c.n;
    }
    // A null vector is accepted as well: the call reports 1 and leaves the count alone.
    int count = 3;
    EXPECT_EQ(kirv_util_compress_args(nullptr, 0, &count, 1), 1);
    EXPECT_EQ(count, 3);
}

}  // namespace
