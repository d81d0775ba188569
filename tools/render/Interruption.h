#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <filesystem>
#include <sys/types.h>

/** Every signal whose default action ends the program, and that can be caught, ends
    gloam2-render at once and cleanly, whatever it is doing (waiting for a named pipe,
    reading or parsing input, loading a plug-in or rendering): SIGINT and SIGTERM, the
    closed terminal's SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2, the timers' and limits'
    signals and the real-time ones. The handler removes the temporary files registered
    here, passes the signal on to the processes of a batch and waits for them (they
    remove their own), says so on standard error and ends the program by the same
    signal, as a shell or a calling script expects. A signal that was ignored when the
    program started stays ignored (nohup's SIGHUP), except SIGINT and SIGTERM, which
    always stop it.

    A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) removes the
    temporary files too, and is then handed on to whatever handled it before (a
    sanitizer's report, or the default action and its core dump).

    Everything the handler touches is prepared beforehand (paths copied into fixed slots
    that are never reused, process IDs in fixed slots), so that it calls nothing but
    async-signal-safe functions, from whichever thread the signal arrives on. */
class Interruption
{
public:
    /** Installs the handlers; SIGPIPE and SIGXFSZ are ignored from then on, so that a
        closed pipe or a file-size limit fails a write with an error instead. */
    static void install();

    /** The signals the handler ends the program on: blocked while a batch starts a
        process, so that none falls between the start and stopOnSignal(). */
    static sigset_t handledSignals();

    /** The temporary file at path is removed if a signal arrives; returns a slot to pass
        to forgetFile(), or -1 when the path is too long or every slot has been used (the
        caller then refuses the render). */
    static int removeOnSignal (const std::filesystem::path& path);
    static void forgetFile (int slot);

    /** The process pid is stopped with the same signal and waited for; returns a slot to
        pass to forgetProcess() once it has been waited for, or -1 when every slot is taken. */
    static int stopOnSignal (pid_t pid);
    static void forgetProcess (int slot);

    /** In a process that a batch started: when the batch's process (parent) ends, by
        whatever means (SIGKILL and the OOM killer included), this one gets SIGTERM and
        ends as an interrupted render does, its temporary files removed. A parent that has
        ended already ends this process at once. Call it from the main thread before any
        file is made. */
    static void tieToParent (pid_t parent);

    /** What the handler says after "gloam2-render: interrupted; " (a string literal). */
    static void setOutcomeText (const char* literal);

    static constexpr int maximumTemporaryFiles = 1024;   // in the life of the process
    static constexpr int maximumProcesses = 256;
};
