// clients_graphics_test.cpp -- the graphics client against the real
// "zuvovaz" through the real yav: a streamed data set becomes a picture, a
// stream ended with an error is discarded, SAVE and LOAD give the same
// picture back, and bad commands are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "clients_session.h"

namespace {

using namespace kirv::test;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(GraphicsClientE2e, AStreamedDataSetIsPlottedSavedAndLoadedBack) {
    ClientSession session;
    session.environment["KIRV_ZUVOVAZ_PNG_DIR"] = session.dir() + "/png";
    ASSERT_EQ(mkdir((session.dir() + "/png").c_str(), 0700), 0);
    ASSERT_TRUE(session.run("clients_graphics", "plot"));

    const std::string first = session.read("png/plot-0001.png");
    ASSERT_GT(first.size(), 1000u);
    EXPECT_EQ(first.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(has(session.read("open1.txt"), "plot-0001.png")) << session.read("open1.txt");
    // The discarded stream made no picture and left the plot as it was.
    EXPECT_TRUE(has(session.read("open2.txt"), "plot-0001.png")) << session.read("open2.txt");
    EXPECT_TRUE(has(session.read("save.txt"), "set.gph"));
    EXPECT_TRUE(session.exists("set.gph"));
    EXPECT_EQ(session.read("clear.txt"), "plot cleared");
    // Cleared (picture 2), then loaded back (picture 3): the same plot.
    const std::string open3 = session.read("open3.txt");
    EXPECT_TRUE(has(open3, "plot-0003.png")) << open3;
    EXPECT_EQ(session.read("png/plot-0003.png"), first);
    EXPECT_TRUE(has(session.read("missing.txt"), "cannot load missing.gph")) << session.read("missing.txt");
    EXPECT_TRUE(has(session.read("close9.txt"), "no such window")) << session.read("close9.txt");
}

TEST(GraphicsClientE2e, TextAndBinaryRecordsGiveTheSamePlot) {
    std::string pictures[2];
    const std::vector<std::string> forms[2] = {{}, {"-yav_asciionly"}};
    for (int i = 0; i < 2; ++i) {
        ClientSession session;
        session.environment["KIRV_ZUVOVAZ_PNG_DIR"] = session.dir() + "/png";
        ASSERT_EQ(mkdir((session.dir() + "/png").c_str(), 0700), 0);
        ASSERT_TRUE(session.run("clients_graphics", "plot", forms[i]));
        pictures[i] = session.read("png/plot-0001.png");
    }
    ASSERT_GT(pictures[0].size(), 1000u);
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the text form plotted another picture";
}

TEST(GraphicsClientE2e, AServerKilledMidStreamIsReportedAtTheEndAndReplaced) {
    ClientSession session;
    session.environment["KIRV_ZUVOVAZ_PNG_DIR"] = session.dir() + "/png";
    ASSERT_EQ(mkdir((session.dir() + "/png").c_str(), 0700), 0);
    ASSERT_TRUE(session.run("clients_graphics", "killed_mid_stream"));
    // Only the second server plotted: its first picture.
    EXPECT_TRUE(has(session.read("open.txt"), "plot-0001.png")) << session.read("open.txt");
    EXPECT_EQ(session.log_count("servers/zuvovaz as"), 2u) << session.log();
}

}  // namespace
