// SPDX-License-Identifier: Apache-2.0
// The log writes only into its own regular file: never through a symbolic link,
// never into another user's file, a FIFO or a folder, and never blocks on them.
#include "fakes.h"
#include "discard_log.h"
#include "q9log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unlink(path.c_str());
        q9logSetPath(path.c_str());
    }
    void TearDown() override {
        q9logSetPath(dovedadi::test::kDiscardedLog);
        ::unlink(path.c_str());
        ::unlink(target.c_str());
        ::rmdir(path.c_str());
    }
    std::string path = tempPath("q9.log");
    std::string target = tempPath("q9.target");
};

// A fresh log is ours alone (0600) and holds "<seconds>.<ms> <message>" lines.
TEST_F(LogTest, WritesOwnFile) {
    q9log("set %s %.3f in %.1f ms", "defocus", 1.0, 0.25);
    q9log("slow tick %.0f ms", 41.0);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = readAll(path);
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]+\\.[0-9]{3} set defocus 1\\.000 in 0\\.2 ms\n"
                                                  "[0-9]+\\.[0-9]{3} slow tick 41 ms\n")))
        << text;
}

// A link planted at the path is not followed: its target stays untouched.
TEST_F(LogTest, NeverFollowsSymlink) {
    { std::ofstream(target) << "precious\n"; }
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    q9log("hello");
    EXPECT_EQ(readAll(target), "precious\n");
    // A dangling link does not create its target either.
    ::unlink(target.c_str());
    q9log("hello");
    struct stat st {};
    EXPECT_NE(::stat(target.c_str(), &st), 0);
}

// A file of another owner is left alone.
TEST_F(LogTest, NeverWritesAnotherUsersFile) {
    { std::ofstream(path) << "theirs\n"; }
    ::chmod(path.c_str(), 0666);
    if (::geteuid() != 0 || ::chown(path.c_str(), 4242, 4242) != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    q9log("hello");
    EXPECT_EQ(readAll(path), "theirs\n");
}

// A FIFO or a folder at the path: the line is dropped and the caller not held up.
TEST_F(LogTest, DropsOnFifoAndFolder) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    q9log("hello"); // no reader: must not block
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    q9log("hello"); // a reader now: opens, but is not a regular file
    char buf[16];
    EXPECT_LE(::read(fd, buf, sizeof buf), 0);
    ::close(fd);
    ::unlink(path.c_str());
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    q9log("hello");
}

// Lines from many threads stay whole.
TEST_F(LogTest, LinesStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) q9log("thread %d line %d %s", t, i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        });
    for (auto& th : threads) th.join();
    std::istringstream in(readAll(path));
    std::string line;
    int n = 0;
    std::regex shape("[0-9]+\\.[0-9]{3} thread [0-7] line [0-9]+ x{32}");
    while (std::getline(in, line)) {
        ++n;
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_EQ(n, 1600);
}

} // namespace
