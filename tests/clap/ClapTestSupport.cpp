/*
 * Gives the CLAP tests one shared plug-in module, lookups both ways between parameter names and
 * CLAP IDs, and checks on rendered audio. The module and the ID table are function-local statics,
 * built on first call and then shared by later tests in the process. The fixture makes a new
 * plug-in for each test and, once it is destroyed, turns what the host recorded into test
 * failures.
 */
#include "ClapTestSupport.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace ClapTests
{
    ClapHost::Module& module()
    {
        static ClapHost::Module loaded (GLOAM_CLAP_MODULE);
        return loaded;
    }

    const std::vector<std::pair<std::string, clap_id>>& committedIds()
    {
        static const auto table = []
        {
            std::vector<std::pair<std::string, clap_id>> rows;
            std::ifstream file (GLOAM_CLAP_PARAMETER_IDS);
            std::string line;

            while (std::getline (file, line))
            {
                if (line.empty() || line[0] == '#')
                    continue;

                std::istringstream fields (line);
                std::string id, name;
                fields >> id >> name;
                // The ID comes first on the line and is read as hexadecimal, so "1f" gives 31;
                // std::stoul throws if that field is not a number.
                rows.emplace_back (name, (clap_id) std::stoul (id, nullptr, 16));
            }

            return rows;
        }();

        return table;
    }

    clap_id idOf (const std::string& parameterId)
    {
        for (const auto& [name, id] : committedIds())
            if (name == parameterId)
                return id;

        ADD_FAILURE() << "no parameter " << parameterId << " in " << GLOAM_CLAP_PARAMETER_IDS;
        // ADD_FAILURE does not stop the test, so the caller carries on with this invalid ID.
        return CLAP_INVALID_ID;
    }

    std::string parameterIdOf (clap_id id)
    {
        for (const auto& [name, clapId] : committedIds())
            if (clapId == id)
                return name;

        ADD_FAILURE() << "no parameter with the CLAP ID " << id;
        return {};
    }

    void expectCleanRecord (const ClapHost::Host& host, bool misbehaviourExpected)
    {
        for (const auto& violation : host.threadViolations())
            ADD_FAILURE() << "thread rule broken: " << violation;

        for (const auto& entry : host.logged())
        {
            const auto misbehaving = entry.severity == CLAP_LOG_HOST_MISBEHAVING || entry.severity == CLAP_LOG_PLUGIN_MISBEHAVING;

            // The flag excuses logged misbehaviour only; thread violations fail the test either
            // way.
            if (misbehaving && ! misbehaviourExpected)
                ADD_FAILURE() << "the plug-in logged: " << entry.message;
        }
    }

    bool allFiniteAndNormal (const std::vector<float>& samples)
    {
        for (const auto sample : samples)
            if (! std::isfinite (sample) || (sample != 0.0f && std::fpclassify (sample) == FP_SUBNORMAL))
                return false;

        return true;
    }

    float peak (const std::vector<float>& render, uint32_t numSamples, int channel, uint32_t start, uint32_t end)
    {
        float result = 0.0f;

        // Channels lie end to end: with numSamples 480, sample 10 of channel 1 is render[490]. An
        // empty range gives 0.
        for (auto i = start; i < end && i < numSamples; ++i)
            result = std::max (result, std::abs (render[(size_t) channel * numSamples + i]));

        return result;
    }

    void ClapFixture::SetUp()
    {
        ASSERT_TRUE (module().error.empty()) << module().error;
        plugin = std::make_unique<ClapHost::Plugin> (module(), host);
        ASSERT_NE (plugin->plugin, nullptr) << "the factory made no instance";
    }

    void ClapFixture::TearDown()
    {
        // Destroy the plug-in first, so that host calls it makes while shutting down are in the
        // record checked next.
        plugin.reset();
        expectCleanRecord (host, misbehaviourExpected);
    }

    void ClapFixture::activate (double sampleRate, uint32_t maxFrames)
    {
        ASSERT_TRUE (plugin->activate (sampleRate, 1, maxFrames));
    }
}
