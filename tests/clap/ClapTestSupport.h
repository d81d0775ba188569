#pragma once

#include "ClapHost.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/** What the CLAP tests share: the built module, loaded once as a host keeps it loaded, the
    committed parameter IDs and a fixture that checks the host's records after each test. */
namespace ClapTests
{
    /** The built Gloam2.clap, loaded on first use and kept for the whole run. */
    ClapHost::Module& module();

    /** The committed table of CLAP parameter IDs (parameter-ids.txt), in host order:
        the framework parameter ID ("Cutoff") and its CLAP ID. */
    const std::vector<std::pair<std::string, clap_id>>& committedIds();

    /** The CLAP ID of a parameter by its own ID ("Cutoff"), from the committed table. */
    clap_id idOf (const std::string& parameterId);

    /** The parameter's own ID for a CLAP ID, from the committed table. */
    std::string parameterIdOf (clap_id id);

    /** Fails the calling test for every host function the plug-in called on a thread its
        rule forbids and, unless misbehaviourExpected, for every message the plug-in
        logged about the host or itself misbehaving. */
    void expectCleanRecord (const ClapHost::Host& host, bool misbehaviourExpected);

    /** True when no sample is NaN, infinite or subnormal. */
    bool allFiniteAndNormal (const std::vector<float>& samples);

    /** The largest magnitude in samples [start, end) of one channel of a render (left
        then right, numSamples each). */
    float peak (const std::vector<float>& render, uint32_t numSamples, int channel, uint32_t start, uint32_t end);

    /** A host and an instance for one test, made in SetUp; TearDown destroys the instance
        and checks the host's record (expectCleanRecord). */
    class ClapFixture : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        /** Makes the instance active and ready for blocks of up to maxFrames. */
        void activate (double sampleRate = 48000.0, uint32_t maxFrames = 512);

        ClapHost::Host host;
        std::unique_ptr<ClapHost::Plugin> plugin;
        bool misbehaviourExpected = false; // set by tests that call the plug-in out of order
    };
}
