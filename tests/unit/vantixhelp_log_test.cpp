// vantixhelp_log_test.cpp -- the help server's log in a shared directory:
// created private, made private when found open to others, and never
// followed through a link or opened when it is not this user's own file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "help_log.h"
#include "support/child_process.h"

namespace {

using kirv::test::file_contents;

// The destructor removes the directory however the test ends, including by a failed ASSERT that
// returns early.
struct Folder {
    std::string path = kirv::test::temp_dir("vantixhelp-log");
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char *name) const { return path + "/" + name; }
};

// Uses lstat so that a link would be reported with its own mode and not that of its target. The
// mask drops the file type and keeps the permission bits together with setuid, setgid and sticky.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(HelpLog, ANewLogIsPrivateAndLinesAreAppended) {
    Folder folder;
    // With no umask in force, nothing but open_log itself can bring the mode down to 0600. The
    // mask belongs to the whole process, so the old one is put back right after the call.
    mode_t old = umask(0);
    std::string error;
    int fd = vantixhelp::open_log(folder.file("help.log"), &error);
    umask(old);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(mode_of(folder.file("help.log")), 0600u);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    vantixhelp::Log log(fd);
    log.line("one");
    log.line("two");
    close(fd);
    std::string text = file_contents(folder.file("help.log"));
    // Only the end of the line is compared; whatever the log writes in front of the program name
    // is left open.
    EXPECT_NE(text.find(" vantixhelp: one\n"), std::string::npos) << text;
    EXPECT_LT(text.find("one"), text.find("two"));
    // Opening again appends.
    fd = vantixhelp::open_log(folder.file("help.log"), &error);
    ASSERT_GE(fd, 0) << error;
    // The reopened log must not truncate, which is why "two" from the first round is looked for
    // together with "three".
    vantixhelp::Log(fd).line("three");
    close(fd);
    EXPECT_NE(file_contents(folder.file("help.log")).find("two"), std::string::npos);
    EXPECT_NE(file_contents(folder.file("help.log")).find("three"), std::string::npos);
}

TEST(HelpLog, AnExistingLogOpenToOthersIsMadePrivate) {
    Folder folder;
    { std::ofstream(folder.file("help.log")) << "old\n"; }
    // An explicit chmod, because the mode the stream created the file with depends on the umask of
    // whoever runs the test.
    chmod(folder.file("help.log").c_str(), 0666);
    std::string error;
    int fd = vantixhelp::open_log(folder.file("help.log"), &error);
    ASSERT_GE(fd, 0) << error;
    close(fd);
    EXPECT_EQ(mode_of(folder.file("help.log")), 0600u);
}

TEST(HelpLog, LinksSpecialFilesAndOtherUsersFilesAreRefused) {
    Folder folder;
    std::string target = folder.file("target");
    { std::ofstream(target) << "precious\n"; }
    chmod(target.c_str(), 0644);
    ASSERT_EQ(symlink(target.c_str(), folder.file("symlink.log").c_str()), 0);
    // Points to a name that does not exist. An open that followed the link while creating would
    // make that file, which the last check of this test would notice.
    ASSERT_EQ(symlink(folder.file("absent").c_str(), folder.file("dangling.log").c_str()), 0);
    // A hard link is a regular file owned by the same user, so neither its type nor its owner
    // gives it away; its link count does.
    ASSERT_EQ(link(target.c_str(), folder.file("hardlink.log").c_str()), 0);
    // Opening a fifo just for writing waits for a reader unless the open is non-blocking, so a log
    // opened carelessly would hang here.
    ASSERT_EQ(mkfifo(folder.file("fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.file("dir.log").c_str(), 0700), 0);
    struct Case {
        const char *name;
        const char *reason;
    };
    std::vector<Case> cases = {
        {"symlink.log", "is a symbolic link"},
        {"dangling.log", "is a symbolic link"},
        {"hardlink.log", "has other hard links"},
        {"fifo.log", "is not a regular file"},
        {"dir.log", "Is a directory"},
    };
    // Giving a file to another user takes root, so this case is added only when the test runs as
    // root.
    if (geteuid() == 0) {
        { std::ofstream(folder.file("theirs.log")) << "x\n"; }
        ASSERT_EQ(chown(folder.file("theirs.log").c_str(), 65534, 65534), 0);
        cases.push_back({"theirs.log", "belongs to another user"});
    }
    for (const Case &c : cases) {
        std::string error;
        int fd = vantixhelp::open_log(folder.file(c.name), &error);
        EXPECT_LT(fd, 0) << c.name;
        if (fd >= 0) close(fd);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    // Nothing went through to the target: contents and mode as they were,
    // and the dangling link created nothing.
    EXPECT_EQ(file_contents(target), "precious\n");
    // The mode matters as much as the contents: the step that makes an open log private must not
    // reach the target through a link either.
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_NE(access(folder.file("absent").c_str(), F_OK), 0);
}

}  // namespace
