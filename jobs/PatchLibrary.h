#pragma once

#include "jobs/PatchDefinition.h"
#include "jobs/PresetFile.h"

#include <map>
#include <string>

namespace vesk
{
/** The patch definitions unpacked into the "Data" folder, read once per drum
    type and kept for the library's lifetime, and the conversion of presets
    between preset formats. Not locked: one thread at a time uses it. */
class PatchLibrary
{
public:
    /** dataPath: the folder holding one sub-folder per drum type. */
    explicit PatchLibrary (std::string dataPath);

    /** Reads the definitions of one drum type into the cache, under the type as
        given (an entry that is already there stays): DefaultValues.txt under key
        0, then each numbered folder's ParamNames.txt under its number. The type's
        folder is the one of that name in the data folder, else one whose name
        differs only in letter case. A type without a folder, or whose name is not
        a plain folder name, gets only empty defaults.
        @throws std::invalid_argument or std::out_of_range for a folder in the
                type's folder whose name does not start with a number. */
    void loadDefinitions (const std::string& model);

    /** Converts the preset to the target version of its own drum type, reading
        that type's definitions first when they are not cached.
        @throws std::runtime_error "Patch definition map doesn't have preset version"
                or "Patch definition map doesn't have new version", and the
                exceptions of loadDefinitions and convertPresetValues. */
    PresetFile convertPreset (const PresetFile& preset, int targetVersion);

    const std::string& getDataPath() const noexcept { return dataPath; }
    const std::map<std::string, PatchDefinitionMap>& getDefinitions() const noexcept { return definitions; }

private:
    /** The name of the type's folder in the data folder, or "" when there is none. */
    std::string findTypeFolder (const std::string& model) const;

    std::string dataPath;
    std::map<std::string, PatchDefinitionMap> definitions;
};
} // namespace vesk
