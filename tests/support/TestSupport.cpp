/*
 * Helpers for tests that drive JUCE's message loop on the calling thread. runUntil and runFor pump
 * the loop in 5 ms slices against a millisecond-counter deadline, and settle builds on runUntil by
 * posting markers. Other helpers run a scenario in a gtest death-test child with a hang timer and
 * count log matches and open descriptors. TempHome makes a folder with mkdtemp, points HOME at it
 * and deletes it afterwards.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <thread>

namespace vesktest
{
bool runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        // At the deadline the condition gets one last check, so a change made during the final
        // slice still counts.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void runFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

void settle()
{
    // Messages run in the order they were posted; a few rounds also take in what
    // the posted work posts itself (a combo box's change notification).
    for (int round = 0; round < 3; ++round)
    {
        // The shared_ptr keeps the flag alive even if the callback runs after runUntil has given
        // up.
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done]
                                         { *done = true; });
        const auto ran = runUntil ([done]
                                   { return *done; },
                                   30000);
        EXPECT_TRUE (ran) << "posted messages did not run";
    }
}

void expectCleanEndInChildRun (const std::function<std::string()>& scenario, int hangLimitMs)
{
    // A fresh run of the program rather than a fork of this one, whose other
    // threads would be missing in the child.
    const auto style = GTEST_FLAG_GET (death_test_style);
    // The previous style is put back after the check, so later tests keep their own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            std::thread ([hangLimitMs]
                         {
                             // If the scenario hangs, this detached timer exits with code 2, which
                             // fails ExitedWithCode (0); _Exit skips all destructors.
                             std::this_thread::sleep_for (std::chrono::milliseconds (hangLimitMs));
                             std::fprintf (stderr, "still running after %d ms\n", hangLimitMs);
                             std::_Exit (2); })
                .detach();

            const auto problems = scenario();
            std::fprintf (stderr, "%s\n", problems.c_str());
            std::_Exit (problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0),
        "");

    GTEST_FLAG_SET (death_test_style, style);
}

int countInLog (const juce::File& home, const juce::String& text)
{
    juce::String log;

    for (const auto& f : home.getChildFile (".config/Vesk").findChildFiles (juce::File::findFiles, false, "*.log"))
        log << f.loadFileAsString();

    int count = 0;

    // The search resumes after each match, so matches never overlap: "aa" counts once in "aaa".
    for (int i = log.indexOf (text); i >= 0; i = log.indexOf (i + text.length(), text))
        ++count;

    return count;
}

int countOpenDescriptors()
{
    auto* dir = ::opendir ("/proc/self/fd");

    if (dir == nullptr)
        return -1;

    int count = 0;

    // The "." and ".." entries are skipped.
    while (const auto* entry = ::readdir (dir))
        if (entry->d_name[0] != '.')
            ++count;

    ::closedir (dir);

    // The listing's own descriptor is left out.
    return count - 1;
}

namespace
{
    juce::File makeTempHomeFolder()
    {
        char pattern[] = "/tmp/vesk-home-XXXXXX";
        // mkdtemp fills in the XXXXXX in place and creates a folder with a unique name.
        const char* made = mkdtemp (pattern);
        jassert (made != nullptr);
        juce::File folder (juce::String (made != nullptr ? made : "/tmp/vesk-home-fallback"));
        folder.createDirectory();
        return folder;
    }
} // namespace

TempHome::TempHome()
    : folder (makeTempHomeFolder())
    , homeVariable ("HOME", folder.getFullPathName())
{
}

TempHome::~TempHome()
{
    folder.deleteRecursively();
}
} // namespace vesktest
