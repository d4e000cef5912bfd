// SPDX-License-Identifier: Apache-2.0
// The diagnostic log at its real path, "/tmp/dovedadi.log", where anyone on the
// machine can plant something first: a symbolic link, or a file of another user.
// Neither is ever written through, and our own file is created private.
// (tests/controlunit/log_test.cpp covers the same rules on a path of its own; this is the
// path the bundle uses.)
//
// The path is the machine's: other processes may log there while these run (a
// unit open elsewhere), and other copies of this suite run these cases too. So the
// cases take a lock of the machine's (ctest's RESOURCE_LOCK only spans one run),
// plant their object in one rename, judge that object rather than whatever the
// path holds later, and put back what was there before: the same file, kept by a
// hard link meanwhile. A log of another user already there is left alone: the
// cases skip.
#include "q9log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kLogPath = "/tmp/dovedadi.log";
// Taken by every run of these cases on the machine; readable by all, so another
// user's run can take it too.
constexpr const char* kLockPath = "/tmp/dovedadi-reallog-test.lock";

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string readFd(int fd)
{
    std::string out;
    char buf[256];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, size_t(n));
    return out;
}

class RealLogPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lock = ::open(kLockPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
        struct stat st {};
        if (::lstat(kLogPath, &st) == 0 && !(S_ISREG(st.st_mode) && st.st_uid == ::geteuid()))
            GTEST_SKIP() << kLogPath << " is somebody else's; it stays as it is";
        char dir[] = "/tmp/dovedadi-logtest-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_folder = dir;
        target = m_folder + "/precious";
        std::ofstream(target) << "precious\n";
        q9logSetPath(nullptr); // the default path
    }

    void TearDown() override
    {
        if (!m_folder.empty()) {
            if (!m_saved.empty()) {
                // The user's own file back, in one step, over whatever we left.
                if (::rename(m_saved.c_str(), kLogPath) != 0)
                    ADD_FAILURE() << "the log that was at " << kLogPath << " is kept in " << m_saved;
            } else if (m_planted) {
                // Nothing was there: take away what we planted, if it is still ours.
                struct stat st {};
                if (::lstat(kLogPath, &st) == 0 && st.st_dev == m_plantedAt.st_dev && st.st_ino == m_plantedAt.st_ino)
                    ::unlink(kLogPath);
            }
            ::unlink(target.c_str());
            ::unlink((m_folder + "/planted").c_str());
            ::rmdir(m_folder.c_str());
        }
        if (m_lock >= 0)
            ::close(m_lock); // and the lock with it
    }

    /// Puts the object at `from` (in our folder) at the real path in one rename; a
    /// log there before is kept aside (a hard link to the same file) until TearDown.
    /// `from` empty: the path is only emptied.
    void plant(const std::string& from)
    {
        std::string saved = m_folder + "/saved.log";
        if (::link(kLogPath, saved.c_str()) == 0) {
            m_saved = saved;
        } else if (errno != ENOENT) {
            // No hard link here (another file system for our folder, or the kernel's
            // link protection): moved aside instead, the path empty for a moment.
            ASSERT_EQ(::rename(kLogPath, saved.c_str()), 0) << "cannot set aside " << kLogPath;
            m_saved = saved;
        }
        m_planted = true;
        if (from.empty()) {
            if (::unlink(kLogPath) != 0) {
                ASSERT_EQ(errno, ENOENT);
            }
            return;
        }
        ASSERT_EQ(::lstat(from.c_str(), &m_plantedAt), 0);
        ASSERT_EQ(::rename(from.c_str(), kLogPath), 0);
    }

    /// Where a case makes the object it plants.
    std::string planted() const { return m_folder + "/planted"; }
    /// The file now at the path is ours to take away again (when nothing was there).
    void madeHere(const struct stat& st) { m_plantedAt = st; }

    std::string target;

private:
    int m_lock = -1;
    std::string m_folder;
    std::string m_saved;
    bool m_planted = false;
    struct stat m_plantedAt {};
};

TEST_F(RealLogPath, ALinkPlantedThereIsNotFollowed)
{
    ASSERT_EQ(::symlink(target.c_str(), planted().c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(plant(planted()));
    q9log("set %s %.3f in %.1f ms", "tstop", 2.0, 0.1);
    EXPECT_EQ(readAll(target), "precious\n");
    struct stat st {};
    ASSERT_EQ(::lstat(kLogPath, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
}

TEST_F(RealLogPath, AnotherUsersFileThereIsNotWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    {
        std::ofstream(planted()) << "theirs\n";
    }
    ASSERT_EQ(::chmod(planted().c_str(), 0666), 0);
    ASSERT_EQ(::chown(planted().c_str(), 4242, 4242), 0);
    // Read back through our own handle on that file, whatever the path holds later.
    int theirs = ::open(planted().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    ASSERT_NO_FATAL_FAILURE(plant(planted()));
    q9log("monitor %s %dx%d %.0f ms", "final", 480, 270, 12.0);
    EXPECT_EQ(readFd(theirs), "theirs\n");
    ::close(theirs);
}

TEST_F(RealLogPath, OurOwnFileIsCreatedPrivateAndWritten)
{
    ASSERT_NO_FATAL_FAILURE(plant(""));
    q9log("slow tick %.0f ms", 35.0);
    int fd = ::open(kLogPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // A unit open elsewhere may have logged in the same moment: ours among its lines.
    EXPECT_NE(readFd(fd).find(" slow tick 35 ms\n"), std::string::npos);
    ::close(fd);
    madeHere(st);
}

} // namespace
