// clients_help_test.cpp -- the help client against the real "vantixhelp"
// through the real yav: what the viewer is asked to open for books,
// topics, addresses and error pages, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "clients_session.h"

namespace {

using namespace kirv::test;

// ViewerRecords reads what viewer_probe writes into a FIFO: one record per
// viewer started (its arguments, each ended by a NUL, then a line).  The
// FIFO is held open for reading and writing so that it never ends.
class ViewerRecords {
  public:
    explicit ViewerRecords(const std::string &path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    }
    ~ViewerRecords() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // addresses waits until count records arrived; each record's address.
    std::vector<std::string> addresses(std::size_t count, Deadline deadline) {
        std::vector<std::string> out;
        while (true) {
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                std::string record = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                std::size_t first = record.find('\0');
                std::size_t second = record.find('\0', first + 1);
                out.push_back(record.substr(first + 1, second - first - 1));
                EXPECT_EQ(record.substr(second + 1), "stdin=/dev/null");
            }
            if (out.size() >= count || !wait_readable(fd_, deadline)) return out;
            char chunk[4096];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    std::string path_, buffer_;
    int fd_ = -1;
};

TEST(HelpClientE2e, BooksTopicsAddressesAndErrorPagesReachTheViewer) {
    ClientSession session;
    const std::string dir = session.dir();
    std::ofstream(dir + "/hsbook_index") << "[errors]\n"
                                            "page = https://help.example/errors\n"
                                            "[book guide]\n"
                                            "document = https://help.example/guide/index.html\n"
                                            "topic install = https://help.example/guide/install.html\n"
                                            "topic Manuals = https://help.example/guide/manual.html\n";
    ViewerRecords viewer(dir + "/viewer.fifo");
    ASSERT_TRUE(viewer.ok());
    session.environment["VANTIXHELP_BOOK_INDEX"] = dir + "/hsbook_index";
    session.environment["VANTIXHELP_LOG"] = dir + "/help.log";
    session.environment["VANTIXHELP_VIEWER"] = program_path("viewer_probe");
    session.environment["VIEWER_PROBE_OUT"] = dir + "/viewer.fifo";
    ASSERT_TRUE(session.run("clients_help", "real"));

    std::vector<std::string> got = viewer.addresses(6, deadline_in(kDefaultWait));
    std::vector<std::string> want = {
        "https://help.example/guide/index.html",
        "https://help.example/guide/install.html",
        "https://help.example/guide/manual.html",
        "https://help.example/a",
        "https://help.example/errors?product=VYM&version=2006A&error=E42%20%26%20more",
        "https://help.example/guide/index.html",
    };
    // Each viewer is a process of its own: they may report in any order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Nothing else was opened, refused addresses included.
    EXPECT_TRUE(viewer.addresses(7, deadline_in(std::chrono::milliseconds(0))).empty());
}

}  // namespace
