// SPDX-License-Identifier: Apache-2.0
#include "slurm_cluster.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Brings up a private one-node Slurm cluster on localhost, with its own munge daemon, and runs
// commands against it with a time limit. Starting goes in a fixed order: folders, key and
// slurm.conf first, then munged, and the two Slurm daemons only once munged's socket exists.
// Daemons and short commands are all forked through one guarded path that gives each a process
// group, so that a whole group can be killed by its leader's pid. The pids of started daemons are
// kept in a shared list, which stopping walks backwards. A failed start leaves its daemons running
// until the cluster is stopped or destroyed.
extern char** environ;

namespace dovedadi::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// A program on PATH, or in the system folders a user's PATH may lack; "" when none.
std::string findProgram(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders come last, so a program on the user's own PATH wins over the system's
    // copy.
    path += ":/usr/sbin:/sbin:/usr/bin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

// A TCP port nothing listens on now (the kernel's choice for port 0).
int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    // Binding to port 0 makes the kernel pick, and getsockname then reads the pick back in network
    // byte order. If any step fails, port stays -1, which the caller checks for.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Reads the total in kB and returns MB: 16384000 kB gives 16000. When the total can't be read the
// answer is 512.
long memoryMegabytes()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    long kb = 0;
    while (in >> key >> kb)
        if (key == "MemTotal:")
            return kb / 1024;
    return 512;
}

std::string tail(const std::string& path, size_t lines)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string l; std::getline(in, l);)
        all.push_back(l);
    std::string out;
    // The size is compared before subtracting because size_t would wrap below zero. With 20 lines
    // read and 12 wanted, i starts at 8; with 5 read it starts at 0. A file that can't be opened
    // gives an empty string.
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        out += "    " + all[i] + "\n";
    return out;
}

// This process's environment with the extra NAME=value entries put in place of inherited ones of
// the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The comparison includes the '=', so an extra "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHS=/y" alone. Each extra entry must contain an '=': without one the compared length
        // is 0 and every inherited entry would count as replaced.
        for (auto& x : extra)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            all.push_back(entry);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Builds the null-terminated array execve expects. The pointers lead into the given strings, which
// must outlive the result and stay unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Forks and runs argv with env, its output to log, in a process group of its own
// and killed when the forking thread ends. Everything the child needs is made
// before the fork: a threaded parent's child may not allocate.
pid_t spawnGuarded(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log)
{
    // execve does not search PATH, so a bare name is resolved here, while allocating is still
    // allowed.
    std::string program = argv[0].find('/') == std::string::npos ? findProgram(argv[0]) : argv[0];
    if (program.empty())
        return -1;
    auto args = pointers(argv);
    auto envp = pointers(env);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    // The parent leaves here with the child's pid, or with -1 when fork failed. Everything below
    // runs in the child, which ends in execve or _exit and never returns to the caller.
    if (pid != 0)
        return pid;
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that ends after prctl. If the parent was already gone
    // by then, the child has been given another parent, and it must quit by itself.
    if (::getppid() != parent)
        ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
}

// Kills a process group: SIGTERM, then SIGKILL if it lingers; reaps the leader.
void stopGroup(pid_t pid)
{
    ::kill(-pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid returns 0 only while the leader still runs. A leader that was already reaped, for
    // instance by alive(), gives -1, so the loop ends at once and the last kill still reaches what
    // remains of the group.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL); // anything left in the group
}

} // namespace

// Returns the program's exit status, or -1 if it could not be forked, was killed at the deadline
// or died from a signal. A program that could not be executed shows up as 127. The output,
// standard error included, goes through a temporary file rather than a pipe, so a talkative
// program can't block on a full pipe while this loop only waits.
int runWithDeadline(const std::vector<std::string>& argv, const std::vector<std::string>& env, double seconds,
                    std::string* output)
{
    char name[] = "/tmp/dovedadi_slurm_cmd_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0)
        return -1;
    ::close(fd);
    pid_t pid = spawnGuarded(argv, environmentWith(env), name);
    int status = 0;
    bool killed = false;
    if (pid > 0) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (output) {
        std::ifstream in(name);
        std::stringstream ss;
        ss << in.rdbuf();
        *output = ss.str() + (killed ? "(killed after " + std::to_string(seconds) + " s)\n" : "");
    }
    ::unlink(name);
    return pid > 0 && !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SlurmCluster::SlurmCluster(std::string dir) : m_dir(std::move(dir)) {}

SlurmCluster::~SlurmCluster() { stop(); }

// The log folder must exist before this is called, since the child exits with 127 when it can't
// open its output file. Only a pid that was really forked is remembered for stop().
pid_t SlurmCluster::startDaemon(const std::vector<std::string>& argv, const std::string& log)
{
    pid_t pid = spawnGuarded(argv, environmentWith({confEnv()}), m_dir + "/log/" + log);
    if (pid > 0)
        m_pids.push_back(pid);
    return pid;
}

// Works only for children of this process. Asking also reaps a child that has ended; later calls
// then get -1 from waitpid and still answer false.
bool SlurmCluster::alive(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

void SlurmCluster::stop()
{
    // Last started, first stopped: munged, which the Slurm daemons authenticate through, goes
    // after them. Clearing the list makes a second stop(), such as the destructor's, do nothing.
    for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it)
        stopGroup(*it);
    m_pids.clear();
}

std::string SlurmCluster::logTails() const
{
    std::string out;
    // The .log files are written by the daemons themselves; the .out files hold their standard
    // output and error, where a failure before logging begins would appear.
    for (const char* log : {"munged.log", "munged.out", "slurmctld.log", "slurmctld.out", "slurmd.log", "slurmd.out"})
        if (std::filesystem::exists(m_dir + "/log/" + log))
            out += "  " + std::string(log) + ":\n" + tail(m_dir + "/log/" + log, 12);
    return out;
}

bool SlurmCluster::start(std::string* reason)
{
    for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo"})
        if (findProgram(p).empty()) {
            *reason = std::string("no ") + p + " here (scripts/setup.sh installs Debian's slurmctld, slurmd, "
                                               "slurm-client and munge)";
            return false;
        }
    namespace fs = std::filesystem;
    for (const char* sub : {"state", "spool", "log", "munge"})
        fs::create_directories(m_dir + "/" + sub);
    // munged refuses a key others may read, and a socket folder others may write or
    // cannot pass through.
    fs::permissions(m_dir + "/munge", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string key(1024, '\0');
        random.read(key.data(), std::streamsize(key.size()));
        // The temporary stream closes at the end of this statement, so the key is fully written
        // before its permissions drop to read-only.
        std::ofstream(m_dir + "/munge/munge.key", std::ios::binary) << key;
        fs::permissions(m_dir + "/munge/munge.key", fs::perms::owner_read);
    }
    int ctldPort = freePort(), slurmdPort = freePort();
    // Each port is released before the next is asked for, so the kernel may hand out the same one
    // twice.
    if (ctldPort <= 0 || slurmdPort <= 0 || ctldPort == slurmdPort) {
        *reason = "no free TCP ports on localhost";
        return false;
    }
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 1 here; 64
    // becomes 4.
    m_cpus = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // Half the machine's memory within limits: 16000 MB gives 8000, cut to 2048, while the
    // fallback of 512 gives 256.
    long memory = std::clamp(memoryMegabytes() / 2, 64L, 2048L);
    const char* user = ::geteuid() == 0 ? "root" : std::getenv("USER");
    std::ofstream conf(m_dir + "/slurm.conf");
    conf << "ClusterName=dovedadi-test\n"
         << "SlurmctldHost=localhost\n"
         << "SlurmUser=" << (user ? user : "root") << "\nSlurmdUser=" << (user ? user : "root") << "\n"
         << "SlurmctldPort=" << ctldPort << "\nSlurmdPort=" << slurmdPort << "\n"
         << "AuthType=auth/munge\nCredType=cred/munge\n"
         << "AuthInfo=socket=" << m_dir << "/munge/munge.socket\n"
         << "StateSaveLocation=" << m_dir << "/state\nSlurmdSpoolDir=" << m_dir << "/spool\n"
         << "SlurmctldPidFile=" << m_dir << "/slurmctld.pid\nSlurmdPidFile=" << m_dir << "/slurmd.pid\n"
         << "SlurmctldLogFile=" << m_dir << "/log/slurmctld.log\nSlurmdLogFile=" << m_dir << "/log/slurmd.log\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
         << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
         << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
         << "MpiDefault=none\nReturnToService=2\nKillWait=2\nMailProg=/bin/true\n"
         // sbatch --wait polls every 2 s while MinJobAge is under 8 s (else at 2 s, then 8 s later).
         << "MinJobAge=4\n"
         // Every task of a small array at once, whatever the machine's CPUs.
         << "NodeName=localhost CPUs=" << m_cpus << " RealMemory=" << memory << " State=UNKNOWN\n"
         << "PartitionName=test Nodes=localhost Default=YES MaxTime=10 State=UP OverSubscribe=FORCE:8\n";
    // Closing flushes the configuration to disk before any daemon reads it.
    conf.close();

    const std::string socket = m_dir + "/munge/munge.socket";
    pid_t munged = startDaemon({"munged", "--foreground", "--socket=" + socket, "--key-file=" + m_dir + "/munge/munge.key",
                                "--pid-file=" + m_dir + "/munge/munged.pid", "--log-file=" + m_dir + "/log/munged.log",
                                "--seed-file=" + m_dir + "/munge/munged.seed"},
                               "munged.out");
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Waiting ends when the socket appears, munged exits or ten seconds pass; the check after the
    // loop tells success by the socket alone.
    while (munged > 0 && !fs::exists(socket) && alive(munged) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (munged <= 0 || !fs::exists(socket)) {
        *reason = "munged did not start\n" + logTails();
        return false;
    }
    // -D keeps the daemons in the foreground, so the pid remembered for stop() is the daemon's own
    // and not that of a launcher that has exited.
    pid_t ctld = startDaemon({"slurmctld", "-D", "-i"}, "slurmctld.out");
    pid_t slurmd = startDaemon({"slurmd", "-D", "-N", "localhost"}, "slurmd.out");
    deadline = Clock::now() + std::chrono::seconds(30);
    std::string state;
    while (Clock::now() < deadline) {
        if (ctld <= 0 || slurmd <= 0 || !alive(ctld) || !alive(slurmd)) {
            *reason = "a Slurm daemon stopped\n" + logTails();
            return false;
        }
        // The match is exact, so any other state, or a warning mixed into the captured output,
        // means another try. The last output stays in state for the failure message.
        if (runWithDeadline({"sinfo", "-h", "-o", "%T", "-n", "localhost"}, {confEnv()}, 5, &state) == 0 &&
            state == "idle\n")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *reason = "the node did not come up (last state '" + state + "')\n" + logTails();
    return false;
}

} // namespace dovedadi::e2e
