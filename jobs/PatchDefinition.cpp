/*
 * Fills a definition's ordered list and its name and index lookups together, and reads defaults by
 * name; a parameter with index -1 stays out of the index lookup.
 */
#include "jobs/PatchDefinition.h"

#include <stdexcept>

namespace vesk
{
void PatchDefinition::addParam (const PatchParam& param)
{
    params.push_back (param);
    byName.emplace (param.name, param);

    if (param.index != -1)
        byIndex.emplace (param.index, param);
}

float PatchDefinition::getDefaultValue (const std::string& name) const
{
    const auto found = byName.find (name);

    if (found == byName.end())
        throw std::runtime_error ("Param not found " + name);

    return found->second.value;
}
} // namespace vesk
