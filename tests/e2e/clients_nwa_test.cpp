// clients_nwa_test.cpp -- the network-analyzer client against the real
// "radir" through the real yav: the Touchstone files it writes, its title,
// its kill, and its start after it was killed from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "clients_session.h"

namespace {

using namespace kirv::test;

// data_rows are the rows of a Touchstone file after its comments and its
// option line, each as its numbers.
std::vector<std::vector<double>> data_rows(const std::string &text, std::string *option_line) {
    std::vector<std::vector<double>> rows;
    for (const std::string &line : lines(text)) {
        if (line.empty() || line[0] == '!') continue;
        if (line[0] == '#') {
            *option_line = line;
            continue;
        }
        std::stringstream in(line);
        std::vector<double> row;
        for (double value; in >> value;) row.push_back(value);
        rows.push_back(row);
    }
    return rows;
}

TEST(NwaClientE2e, RadirWritesTouchstoneFilesAndIsStartedAgainAfterAKill) {
    ClientSession session;
    ASSERT_EQ(mkdir((session.dir() + "/out").c_str(), 0700), 0);
    ASSERT_TRUE(session.run("clients_nwa", "radir"));

    struct Case {
        const char *file;
        std::size_t numbers;  // frequency, then a real and an imaginary part per parameter
    };
    for (const Case &c : {Case{"out/one.s1p", 3}, Case{"out/two.s2p", 9}, Case{"out/four.s1p", 3}}) {
        SCOPED_TRACE(c.file);
        std::string option_line;
        auto rows = data_rows(session.read(c.file), &option_line);
        EXPECT_EQ(option_line, "# GHZ S RI R 50");
        ASSERT_GT(rows.size(), 10u);
        double previous = 0;
        for (const auto &row : rows) {
            ASSERT_EQ(row.size(), c.numbers);
            EXPECT_GT(row[0], previous);  // frequencies ascend
            previous = row[0];
            // A passive device reflects no more than it receives.
            EXPECT_LE(row[1] * row[1] + row[2] * row[2], 1.0 + 1e-9);
        }
        if (c.numbers == 9) {
            // Reciprocal: S21 equals S12.
            for (const auto &row : rows) {
                EXPECT_NEAR(row[3], row[5], 1e-9);
                EXPECT_NEAR(row[4], row[6], 1e-9);
            }
        }
    }
    EXPECT_FALSE(session.exists("out/never.s1p"));
}

}  // namespace
