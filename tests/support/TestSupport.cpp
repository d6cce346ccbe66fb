#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <memory>

namespace vesktest
{
bool runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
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
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done]
                                         { *done = true; });
        const auto ran = runUntil ([done]
                                   { return *done; },
                                   30000);
        EXPECT_TRUE (ran) << "posted messages did not run";
    }
}

int countInLog (const juce::File& home, const juce::String& text)
{
    juce::String log;

    for (const auto& f : home.getChildFile (".config/Vesk").findChildFiles (juce::File::findFiles, false, "*.log"))
        log << f.loadFileAsString();

    int count = 0;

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
