// SPDX-License-Identifier: Apache-2.0
// The diagnostic log at its real path, "/tmp/dovedadi.log", where anyone on the
// machine can plant something first: a symbolic link, or a file of another user.
// Neither is ever written through. (tests/unit/log_test.cpp covers the same rules on
// a path of its own; this is the path the bundle uses.) A log of another user
// already there is left alone: the test skips.
#include "q9log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kLogPath = "/tmp/dovedadi.log";

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RealLogPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A log of ours from an earlier run is put aside and back; anything else
        // there is somebody else's.
        struct stat st {};
        bool ours = ::lstat(kLogPath, &st) == 0;
        if (ours && !(S_ISREG(st.st_mode) && st.st_uid == ::geteuid()))
            GTEST_SKIP() << kLogPath << " is somebody else's; it stays as it is";
        char dir[] = "/tmp/dovedadi-logtest-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder = dir;
        target = folder + "/precious";
        std::ofstream(target) << "precious\n";
        if (ours) {
            saved = folder + "/saved.log";
            ASSERT_EQ(::rename(kLogPath, saved.c_str()), 0);
        }
        q9logSetPath(nullptr); // the default path
    }
    void TearDown() override
    {
        if (folder.empty()) return;
        ::unlink(kLogPath);
        if (!saved.empty()) ::rename(saved.c_str(), kLogPath);
        ::unlink(target.c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder;
    std::string target;
    std::string saved;
};

TEST_F(RealLogPath, ALinkPlantedThereIsNotFollowed)
{
    ASSERT_EQ(::symlink(target.c_str(), kLogPath), 0);
    q9log("set %s %.3f in %.1f ms", "tstop", 2.0, 0.1);
    EXPECT_EQ(readAll(target), "precious\n");
    struct stat st {};
    ASSERT_EQ(::lstat(kLogPath, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
}

TEST_F(RealLogPath, AnotherUsersFileThereIsNotWritten)
{
    {
        std::ofstream(kLogPath) << "theirs\n";
    }
    ::chmod(kLogPath, 0666);
    if (::geteuid() != 0 || ::chown(kLogPath, 4242, 4242) != 0) GTEST_SKIP() << "giving a file away needs root";
    q9log("monitor %s %dx%d %.0f ms", "final", 480, 270, 12.0);
    EXPECT_EQ(readAll(kLogPath), "theirs\n");
}

TEST_F(RealLogPath, OurOwnFileIsCreatedPrivateAndWritten)
{
    q9log("slow tick %.0f ms", 35.0);
    struct stat st {};
    ASSERT_EQ(::lstat(kLogPath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_NE(readAll(kLogPath).find(" slow tick 35 ms\n"), std::string::npos);
}

} // namespace
