#pragma once

#include "jobs/PatchParam.h"

#include <map>
#include <string>
#include <vector>

namespace vesk
{
/** The parameters of one preset format of one drum type, looked up by name or
    by index. Plain value type: copies are independent. */
struct PatchDefinition
{
    /** Appends the parameter; the first parameter of a name, and of an index
        other than -1, is the one the lookups find. */
    void addParam (const PatchParam& param);

    /** The default of the named parameter (names compare exactly).
        @throws std::runtime_error "Param not found " + name when absent. */
    float getDefaultValue (const std::string& name) const;

    std::vector<PatchParam> params;
    std::map<std::string, PatchParam> byName;
    std::map<int, PatchParam> byIndex;
};

/** One drum type's definitions by preset-format version; key 0 holds the
    type's defaults. */
using PatchDefinitionMap = std::map<int, PatchDefinition>;
} // namespace vesk
