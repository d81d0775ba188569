/*
 * Starts an external program in a child process, with a changed environment and optional resource
 * limits, and turns what it prints and how it ends into a ToolResult. The string version converts
 * its arguments to bytes and hands over to the byte version, which forks, reads the shared output
 * pipe until it closes or the deadline passes, then reaps the child. The remaining functions load
 * a WAV file into a float buffer and compute figures from such a buffer.
 */
#include "ToolRun.h"

#include <cmath>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

ToolResult runTool (const juce::StringArray& commandLine, const juce::StringPairArray& environment, int timeoutMs,
                    const ToolLimits& limits)
{
    std::vector<std::string> arguments;

    for (const auto& argument : commandLine)
        arguments.push_back (argument.toStdString());

    return runToolWithByteArguments (arguments, environment, timeoutMs, limits);
}

ToolResult runToolWithByteArguments (const std::vector<std::string>& commandLine, const juce::StringPairArray& environment,
                                     int timeoutMs, const ToolLimits& limits)
{
    ToolResult result;
    int pipeEnds[2];

    // An empty command is tested first, so no pipe is opened for it. Either failure returns the
    // defaults: exit code -1 and no output.
    if (commandLine.empty() || pipe (pipeEnds) != 0)
        return result;

    // The peak is measured by a small program of the tests that starts the tool and
    // waits for it: a child forked from here would start with this process's resident
    // size as its high-water mark.
    std::vector<std::string> arguments;
    std::unique_ptr<juce::TemporaryFile> peakMemoryFile;

    if (limits.measurePeakMemory)
    {
        // The file is deleted with this object, so it has to live until the measured value is read
        // near the end.
        peakMemoryFile = std::make_unique<juce::TemporaryFile> ("peak-memory");
        arguments.push_back (GLOAM_PEAK_MEMORY_EXECUTABLE);
        arguments.push_back (peakMemoryFile->getFile().getFullPathName().toStdString());
    }

    arguments.insert (arguments.end(), commandLine.begin(), commandLine.end());
    // These pointers lead into the strings of arguments, which must not grow or change from here
    // until the exec.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    // The child's environment is built before forking: only exec-safe calls after fork.
    std::vector<std::string> variables;

    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        // Inherited entries that the caller overrides are left out, so that both values are not
        // passed on: for "LANG=C" the key looked up is "LANG".
        const juce::String entry (*variable);

        if (! environment.containsKey (entry.upToFirstOccurrenceOf ("=", false, false)))
            variables.push_back (*variable);
    }

    for (const auto& key : environment.getAllKeys())
        variables.push_back ((key + "=" + environment[key]).toStdString());

    std::vector<char*> envp;

    for (auto& variable : variables)
        envp.push_back (variable.data());

    envp.push_back (nullptr);

    const auto pid = fork();

    if (pid == 0)
    {
        dup2 (pipeEnds[1], STDOUT_FILENO);
        dup2 (pipeEnds[1], STDERR_FILENO);
        close (pipeEnds[0]);
        close (pipeEnds[1]);

        if (limits.fileSizeBytes >= 0)
        {
            const rlimit limit { (rlim_t) limits.fileSizeBytes, (rlim_t) limits.fileSizeBytes };
            setrlimit (RLIMIT_FSIZE, &limit);
        }

        if (limits.ignoreFileSizeSignal)
            signal (SIGXFSZ, SIG_IGN);

        if (limits.cpuSeconds >= 0)
        {
            // The soft limit sends SIGXCPU, and the hard one, a second later, kills a program that
            // survives it: 2 gives 2 and 3.
            const rlimit limit { (rlim_t) limits.cpuSeconds, (rlim_t) limits.cpuSeconds + 1 };
            setrlimit (RLIMIT_CPU, &limit);
        }

        execvpe (argv[0], argv.data(), envp.data());
        // Reached only when the exec fails. _exit skips the exit handlers and the buffered output
        // copied from the parent.
        _exit (127);
    }

    // The read below sees the end of the output only once every copy of the write end is closed,
    // this one included.
    close (pipeEnds[1]);

    if (pid < 0)
    {
        close (pipeEnds[0]);
        return result;
    }

    juce::MemoryOutputStream output;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    bool timedOut = false;

    for (;;)
    {
        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0)
        {
            timedOut = true;
            kill (pid, SIGKILL);
            break;
        }

        pollfd descriptor { pipeEnds[0], POLLIN, 0 };

        // A quiet second or an interrupted poll goes round again, to check the deadline.
        if (poll (&descriptor, 1, juce::jmin (remaining, 1000)) <= 0)
            continue;

        char chunk[4096];
        const auto bytesRead = read (pipeEnds[0], chunk, sizeof (chunk));

        if (bytesRead <= 0)
            break;

        output.write (chunk, (size_t) bytesRead);
    }

    close (pipeEnds[0]);

    int status = 0;
    waitpid (pid, &status, 0);

    result.output = output.toUTF8();
    // A timeout gives -1 even if the program managed to exit just before the kill.
    result.exitCode = (! timedOut && WIFEXITED (status)) ? WEXITSTATUS (status) : -1;

    if (peakMemoryFile != nullptr && peakMemoryFile->getFile().getSize() > 0)
        result.peakMemoryBytes = peakMemoryFile->getFile().loadFileAsString().trim().getLargeIntValue();
    return result;
}

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return contents;

    juce::WavAudioFormat format;
    // The reader takes over the stream; true makes the format delete it when no reader can be
    // made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return contents;

    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = (int) reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    contents.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    contents.valid = reader->read (&contents.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return contents;
}

double rmsOf (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;
    juce::int64 count = 0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto sample = (double) audio.getSample (channel, i);
            sum += sample * sample;
            ++count;
        }

    // An empty buffer gives 0 instead of dividing by zero. Samples 0.6 and 0.8 give sqrt (1.0 /
    // 2), about 0.707.
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

int nonFiniteCount (const juce::AudioBuffer<float>& audio)
{
    int count = 0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (channel, i)))
                ++count;

    return count;
}
