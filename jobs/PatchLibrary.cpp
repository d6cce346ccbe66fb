/*
 * Reads one drum type's patch definitions from its folder below the data folder and caches them by
 * type name. DefaultValues.txt gives key 0, one name and default per line; each numbered
 * sub-folder's ParamNames.txt gives that version's parameters in order, each taking its default
 * from key 0. convertPreset loads a type on first use and hands the preset's and the target
 * version's definitions to convertPresetValues.
 */
#include "jobs/PatchLibrary.h"

#include "jobs/PresetConversion.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vesk
{
namespace
{
    void removeAll (std::string& text, char c)
    {
        text.erase (std::remove (text.begin(), text.end(), c), text.end());
    }

    // The drum type comes from a preset file, so it may only name a folder
    // directly inside the data folder.
    bool isPlainFolderName (const std::string& name)
    {
        // The string is built with length 3 so that the NUL stays in the set; built from the plain
        // literal it would end before it.
        return ! name.empty()
               && name != "."
               && name != ".."
               && name.find_first_of (std::string ("/\\\0", 3)) == std::string::npos;
    }

    PatchDefinition readDefaults (const std::string& path)
    {
        PatchDefinition defaults;
        // A missing file reads as no lines and gives an empty definition.
        std::ifstream in (path);
        std::string line;
        int accepted = 0;

        while (std::getline (in, line))
        {
            removeAll (line, '\r');

            std::istringstream fields (line);
            std::string name;
            char separator = 0;
            float value = 0.0f;

            // Needs whitespace before '=': "Decay = 0.25" or "Decay =0.25" is read, but
            // "Decay=0.25" is a single token and the line is skipped. Indices count only accepted
            // lines, so they stay consecutive.
            if ((fields >> name >> separator >> value) && separator == '=')
                defaults.addParam ({ accepted++, name, value });
        }

        return defaults;
    }

    std::vector<std::string> readParamNames (const std::string& path)
    {
        std::vector<std::string> names;
        std::ifstream in (path);
        std::string line;

        while (std::getline (in, line))
        {
            removeAll (line, ' ');
            removeAll (line, '\t');
            removeAll (line, '\r');

            if (line.empty() || line == "NUM_PARAMS")
                continue;

            std::istringstream pieces (line);
            std::string name;

            // Commas split names and empty pieces are dropped: "Decay, Tone,,Level" gives Decay,
            // Tone and Level; a name's index later is its position over the whole file.
            while (std::getline (pieces, name, ','))
                if (! name.empty())
                    names.push_back (name);
        }

        return names;
    }

    PatchDefinition makeVersionDefinition (const std::vector<std::string>& names, const PatchDefinition& defaults)
    {
        PatchDefinition definition;

        try
        {
            for (size_t i = 0; i < names.size(); ++i)
                definition.addParam ({ static_cast<int> (i), names[i], defaults.getDefaultValue (names[i]) });
        }
        catch (const std::runtime_error&)
        {
            // A name without a default ends the version's list there.
        }

        return definition;
    }
} // namespace

PatchLibrary::PatchLibrary (std::string path)
    : dataPath (std::move (path))
{
}

std::string PatchLibrary::findTypeFolder (const std::string& model) const
{
    if (! isPlainFolderName (model))
        return {};

    // A relative dataPath is resolved against the current working directory.
    const auto data = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (dataPath));
    const auto wanted = juce::String (juce::CharPointer_UTF8 (model.c_str()));

    if (data.getChildFile (wanted).isDirectory())
        return model;

    // Presets spell the type as they like ("KICK", "Kick"); the folders are lower case.
    for (const auto& child : data.findChildFiles (juce::File::findDirectories, false, "*"))
        if (child.getFileName().equalsIgnoreCase (wanted))
            return child.getFileName().toStdString();

    return {};
}

void PatchLibrary::loadDefinitions (const std::string& model)
{
    const auto folderName = findTypeFolder (model);
    const auto usable = ! folderName.empty();
    // With no folder found, usable stops every read, so dataPath + "/" is never opened.
    const auto folder = dataPath + "/" + folderName;

    PatchDefinitionMap map;
    // defaults refers into the map; std::map keeps that reference valid across the later emplace
    // calls.
    const auto& defaults = map.emplace (0, usable ? readDefaults (folder + "/DefaultValues.txt") : PatchDefinition {})
                               .first->second;

    const auto folderFile = usable ? juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (folder))
                                   : juce::File();

    if (folderFile.isDirectory())
    {
        std::vector<int> versions;

        // Every folder name is checked before any version is read.
        for (const auto& child : folderFile.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            if (! child.isDirectory())
                continue;

            // std::stoi reads a leading number, so "12b" counts as 12; when two folders give the
            // same number, the first one read is kept, since emplace does not replace.
            const auto version = std::stoi (child.getFileName().toStdString());

            // Zero and negative numbers are left out so that key 0 stays the defaults.
            if (version > 0)
                versions.push_back (version);
        }

        for (const auto version : versions)
        {
            const auto names = readParamNames (folder + "/" + std::to_string (version) + "/ParamNames.txt");
            map.emplace (version, makeVersionDefinition (names, defaults));
        }
    }

    definitions.emplace (model, std::move (map));
}

PresetFile PatchLibrary::convertPreset (const PresetFile& preset, int targetVersion)
{
    if (definitions.find (preset.model) == definitions.end())
        loadDefinitions (preset.model);

    // at finds the entry here, since loadDefinitions adds one under the type as given whenever it
    // returns.
    const auto& map = definitions.at (preset.model);
    const auto from = map.find (preset.version);

    if (from == map.end())
        throw std::runtime_error ("Patch definition map doesn't have preset version");

    const auto to = map.find (targetVersion);

    if (to == map.end())
        throw std::runtime_error ("Patch definition map doesn't have new version");

    PresetFile converted;
    convertPresetValues (from->second, to->second, preset.values, converted.values);
    converted.version = targetVersion;
    converted.model = preset.model;
    return converted;
}
} // namespace vesk
