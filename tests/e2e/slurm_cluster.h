// SPDX-License-Identifier: Apache-2.0
// A single-node Slurm cluster of Debian's daemons for one test: munged, slurmctld and
// slurmd on localhost, with configuration, state, spool, logs, the munge key and
// socket in a folder of the test's own, free ports, and no systemd or cgroups
// (proctrack/linuxproc, task/none). The daemons run in the foreground as the test's
// children, each in a process group of its own and killed with the test if it dies
// (a timeout); the destructor stops them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace dovedadi::e2e {

class SlurmCluster {
public:
    explicit SlurmCluster(std::string dir);
    ~SlurmCluster();
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;

    /// Starts the daemons and waits until the node takes jobs. False with a reason
    /// (the programs are missing, a daemon stopped, the node never came up) and the
    /// daemons' last log lines.
    [[nodiscard]] bool start(std::string* reason);
    /// Stops the daemons: SIGTERM to each group, SIGKILL after a few seconds.
    void stop();

    /// "SLURM_CONF=<dir>/slurm.conf", for the client programs' environment.
    std::string confEnv() const { return "SLURM_CONF=" + m_dir + "/slurm.conf"; }
    /// The last lines of the daemons' logs, for a failure message.
    std::string logTails() const;
    /// CPUs the node offers.
    int cpus() const { return m_cpus; }

private:
    pid_t startDaemon(const std::vector<std::string>& argv, const std::string& log);
    bool alive(pid_t pid);

    std::string m_dir;
    std::vector<pid_t> m_pids; ///< in start order; stopped in reverse
    int m_cpus = 1;
};

/// Runs a program with extra environment entries until it ends or the deadline (in
/// seconds) passes, when it is killed. Its exit status (-1 when killed or not
/// started), standard output and error together in output.
int runWithDeadline(const std::vector<std::string>& argv, const std::vector<std::string>& env, double seconds,
                    std::string* output);

} // namespace dovedadi::e2e
