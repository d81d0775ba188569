// gloam_peak_memory FILE PROGRAM [ARGUMENTS...]: runs the program, writes the largest
// resident set it had (in bytes) to FILE, and ends as it ended (with its exit code, or
// by its signal). runTool starts programs through it to measure them: a child forked
// from a large test process starts with the parent's resident size as its high-water
// mark, which exec keeps, while a child of this small program starts with next to none.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: gloam_peak_memory FILE PROGRAM [ARGUMENTS...]\n");
        return 127;
    }

    const auto parent = getpid();
    const auto pid = fork();

    if (pid == 0)
    {
        // Killed with this program (by a test's time-out), never left running.
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (getppid() != parent)
            _exit (127);

        execvp (argv[2], argv + 2);
        _exit (127);
    }

    if (pid < 0)
        return 127;

    int status = 0;
    rusage usage {};

    while (wait4 (pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return 127;

    if (auto* file = std::fopen (argv[1], "w"))
    {
        std::fprintf (file, "%lld\n", (long long) usage.ru_maxrss * 1024);
        std::fclose (file);
    }

    if (WIFSIGNALED (status))
    {
        std::signal (WTERMSIG (status), SIG_DFL);
        std::raise (WTERMSIG (status));
    }

    return WIFEXITED (status) ? WEXITSTATUS (status) : 127;
}
