#include "Interruption.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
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

    void onSignal (int signalNumber)
    {
        const auto used = juce::jmin (temporarySlotsUsed.load(), Interruption::maximumTemporaryFiles);

        for (int i = 0; i < used; ++i)
            if (temporaryActive[i].load())
                unlink (temporaryPaths[i]);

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
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, signalNumber);
        pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
        raise (signalNumber);
        _exit (128 + signalNumber);
    }

    template <typename Value, size_t size>
    int claim (std::atomic<Value> (&slots)[size], Value value)
    {
        for (size_t i = 0; i < size; ++i)
        {
            Value empty {};

            if (slots[i].compare_exchange_strong (empty, value))
                return (int) i;
        }

        return -1;
    }
}

void Interruption::install()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    sigaddset (&action.sa_mask, SIGINT);
    sigaddset (&action.sa_mask, SIGTERM);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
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

void Interruption::setOutcomeText (const char* literal)
{
    outcomeText.store (literal);
}
