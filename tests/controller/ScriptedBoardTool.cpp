#include "ScriptedBoardTool.h"

#include <cstdio>
#include <iterator>
#include <unistd.h>

namespace vesktest
{
namespace
{
    /** Written beside the file and renamed over it: a run of the script reads the old
        text or the new, never half of it. */
    bool replaceAtOnce (const juce::File& file, const juce::String& text)
    {
        const auto temp = file.getSiblingFile (file.getFileName() + ".new");
        return temp.replaceWithText (text, false, false, "\n")
               && std::rename (temp.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
    }

    std::string escaped (const std::string& text, const char* special)
    {
        std::string out;

        for (const auto c : text)
        {
            if (std::string (special).find (c) != std::string::npos)
                out += '\\';

            out += c;
        }

        return out;
    }
} // namespace

ScriptedBoardTool::ScriptedBoardTool (const juce::File& folderToUse, const juce::String& standInPath)
    : folder (folderToUse)
    , script (folderToUse.getChildFile ("tycmd"))
{
    // Each listing is counted before anything else it does, so that one counted after a
    // change was made cannot have listed the boards from before it.
    const auto text = juce::String (R"(#!/bin/sh
dir=@FOLDER@
if [ "$1" = list ]; then
    echo >> "$dir/started"
    if mv "$dir/next-listing" "$dir/given-listing" 2> /dev/null; then
        exec cat "$dir/given-listing"
    fi
    while [ -e "$dir/hold" ]; do
        sleep 0.01
    done
    if [ -s "$dir/names.sed" ]; then
        listing=$(@STAND_IN@ "$@") || exit $?
        printf '%s\n' "$listing" | sed -f "$dir/names.sed"
        exit $?
    fi
fi
exec @STAND_IN@ "$@"
)")
                          .replace ("@FOLDER@", folder.getFullPathName().quoted ('\''))
                          .replace ("@STAND_IN@", standInPath.quoted ('\''));

    ready = folder.createDirectory().wasOk()
            && script.replaceWithText (text, false, false, "\n")
            && script.setExecutePermission (true);
}

ScriptedBoardTool::~ScriptedBoardTool()
{
    release();
}

bool ScriptedBoardTool::answerNextListingWith (const std::string& text)
{
    return replaceAtOnce (folder.getChildFile ("next-listing"), juce::String (text));
}

bool ScriptedBoardTool::holdListings()
{
    return folder.getChildFile ("hold").create().wasOk();
}

void ScriptedBoardTool::release()
{
    folder.getChildFile ("hold").deleteFile();
}

int ScriptedBoardTool::listingsStarted() const
{
    // One line, one byte, per listing.
    return (int) folder.getChildFile ("started").getSize();
}

std::string ScriptedBoardTool::showPortAs (const std::string& port, const std::string& name)
{
    const auto link = folder.getChildFile (name).getFullPathName().toStdString();
    const auto newLink = link + ".new";

    ::unlink (newLink.c_str());

    if (::symlink (port.c_str(), newLink.c_str()) != 0 || std::rename (newLink.c_str(), link.c_str()) != 0)
        return {};

    for (auto it = shownNames.begin(); it != shownNames.end();)
        it = it->second == link ? shownNames.erase (it) : std::next (it);

    shownNames[port] = link;
    return writeNames() ? link : std::string();
}

bool ScriptedBoardTool::writeNames() const
{
    // The quotes around each path keep "/dev/pts/1" from matching within "/dev/pts/12".
    juce::String sed;

    for (const auto& [port, link] : shownNames)
        sed << "s|\"" << escaped (port, "\\.*[]^$|") << "\"|\"" << escaped (link, "\\&|") << "\"|g\n";

    return replaceAtOnce (folder.getChildFile ("names.sed"), sed);
}
} // namespace vesktest
