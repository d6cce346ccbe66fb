#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace vesktest
{
/** A board tool for the device monitor (set it as the runner's tool path) that hands
    every call on to the project's stand-in, but can also answer the first listing
    with a given text, hold a listing before it lists until the test releases it, and
    name ports by links of its own, as the system names them by numbers it may give
    to another board later. It counts the listings it started. Its state lives in
    files in its folder, so that each run of the script sees the latest. */
class ScriptedBoardTool
{
public:
    /** Writes the tool into the folder, which must not exist yet. */
    ScriptedBoardTool (const juce::File& folder, const juce::String& standInPath);

    /** Lets a held listing go on, so that no tool outlives the test waiting. */
    ~ScriptedBoardTool();

    /** Whether the tool could be written and made executable. */
    bool isReady() const noexcept { return ready; }

    juce::String getPath() const { return script.getFullPathName(); }

    /** The next listing to start prints this text and nothing else, held or not. */
    bool answerNextListingWith (const std::string& text);

    /** Every listing that starts from now on waits, before it lists, until release(). */
    bool holdListings();
    void release();

    /** How many listings have started; one counted after a change was made lists it. */
    int listingsStarted() const;

    /** From now on the listings name the port by a link of the given name in the
        tool's folder, pointing at it; another port named so before loses the name.
        Returns the link's path. */
    std::string showPortAs (const std::string& port, const std::string& name);

private:
    bool writeNames() const;

    juce::File folder, script;
    std::map<std::string, std::string> shownNames; // port -> link
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (ScriptedBoardTool)
};
} // namespace vesktest
