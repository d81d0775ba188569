#include "Interruption.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Slots are never reused, so that the handler cannot read a path being rewritten.
    char temporaryPaths[Interruption::maximumTemporaryFiles][PATH_MAX];
    std::atomic<bool> temporaryActive[Interruption::maximumTemporaryFiles] {};
    std::atomic<int> temporarySlotsUsed { 0 };
    std::atomic<pid_t> processes[Interruption::maximumProcesses] {};
    std::atomic<const char*> outcomeText { "nothing written" };

    // What handled each crash signal before this program did, to hand the crash on to.
    struct sigaction earlierActions[_NSIG];

    /** Signals someone sends to stop the program: their default action ends it. */
    std::vector<int> stoppingSignals()
    {
        std::vector<int> numbers { SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU };

        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
            numbers.push_back (number);

        return numbers;
    }

    /** Signals of a crash: raised by the program's own fault (or abort()). */
    constexpr int crashSignals[] { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT };

    void writeText (const char* text)
    {
        auto length = std::strlen (text);

        while (length > 0)
        {
            const auto written = write (STDERR_FILENO, text, length);

            if (written <= 0)
                return;

            text += written;
            length -= (size_t) written;
        }
    }

    void removeTemporaryFiles()
    {
        const auto used = juce::jmin (temporarySlotsUsed.load(), Interruption::maximumTemporaryFiles);

        for (int i = 0; i < used; ++i)
            if (temporaryActive[i].load())
                unlink (temporaryPaths[i]);
    }

    void raiseUnblocked (int signalNumber)
    {
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, signalNumber);
        pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
        raise (signalNumber);
    }

    void onStoppingSignal (int signalNumber)
    {
        removeTemporaryFiles();

        for (auto& slot : processes)
            if (const auto pid = slot.load(); pid > 0)
                kill (pid, signalNumber);

        for (auto& slot : processes)
            if (const auto pid = slot.load(); pid > 0)
                while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}

        writeText ("gloam2-render: interrupted; ");
        writeText (outcomeText.load());
        writeText ("\n");

        // End by the same signal: the default action, delivered as soon as it is unblocked.
        signal (signalNumber, SIG_DFL);
        raiseUnblocked (signalNumber);
        _exit (128 + signalNumber);
    }

    void onCrash (int signalNumber, siginfo_t* info, void*)
    {
        removeTemporaryFiles();

        // The processes of a batch end with this one, by their tie to it.
        sigaction (signalNumber, &earlierActions[signalNumber], nullptr);

        // A fault of an instruction comes again when the handler returns, to the earlier
        // handler now; one that was sent, or raised by abort(), is sent again.
        const auto isFault = signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE
                          || signalNumber == SIGILL;

        if (! (isFault && info != nullptr && info->si_code > 0))
            raiseUnblocked (signalNumber);
    }

    bool ignoredAtStart (int signalNumber)
    {
        struct sigaction current {};
        return sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }

    template <typename Value, size_t size>
    int claim (std::atomic<Value> (&slots)[size], Value value)
    {
        for (size_t i = 0; i < size; ++i)
        {
            // Reset on each pass, because a failed exchange overwrites it with the value found.
            Value empty {};

            if (slots[i].compare_exchange_strong (empty, value))
                return (int) i;
        }

        return -1;
    }
}

sigset_t Interruption::handledSignals()
{
    sigset_t set;
    sigemptyset (&set);

    for (const auto number : stoppingSignals())
        sigaddset (&set, number);

    return set;
}

void Interruption::install()
{
    struct sigaction stopping {};
    stopping.sa_handler = onStoppingSignal;
    stopping.sa_mask = handledSignals();   // one cleanup at a time

    for (const auto number : stoppingSignals())
        if (number == SIGINT || number == SIGTERM || ! ignoredAtStart (number))
            sigaction (number, &stopping, nullptr);

    struct sigaction crash {};
    crash.sa_sigaction = onCrash;
    crash.sa_flags = SA_SIGINFO | SA_ONSTACK;   // on a sanitizer's alternate stack, where it has one
    crash.sa_mask = handledSignals();

    for (const auto number : crashSignals)
        if (! ignoredAtStart (number))
            sigaction (number, &crash, &earlierActions[number]);

    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
}

int Interruption::removeOnSignal (const std::filesystem::path& path)
{
    const auto* text = path.c_str();
    const auto length = std::strlen (text);

    if (length >= PATH_MAX)
        return -1;

    const auto slot = temporarySlotsUsed.fetch_add (1);

    if (slot >= maximumTemporaryFiles)
        return -1;

    std::memcpy (temporaryPaths[slot], text, length + 1);
    temporaryActive[slot].store (true);
    return slot;
}

void Interruption::forgetFile (int slot)
{
    if (slot >= 0 && slot < maximumTemporaryFiles)
        temporaryActive[slot].store (false);
}

int Interruption::stopOnSignal (pid_t pid)
{
    return claim (processes, pid);
}

void Interruption::forgetProcess (int slot)
{
    if (slot >= 0 && slot < maximumProcesses)
        processes[slot].store (0);
}

void Interruption::tieToParent (pid_t parent)
{
    // The kernel sends the signal when the thread that started this process ends: the
    // batch starts its processes from its main thread, which lasts as long as it does.
    // Checked after the tie is made, so that a parent gone before it is caught too.
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != parent)
        raiseUnblocked (SIGTERM);
}

void Interruption::setOutcomeText (const char* literal)
{
    // Only the pointer is kept, so the text must outlive every later signal.
    outcomeText.store (literal);
}
