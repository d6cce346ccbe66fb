/*
 * Fills out with one value per target parameter, matched by name: the preset's value at the source
 * index, or else the target format's default.
 */
#include "jobs/PresetConversion.h"

namespace vesk
{
void convertPresetValues (const PatchDefinition& from,
                          const PatchDefinition& to,
                          const std::vector<float>& values,
                          std::vector<float>& out)
{
    // Sized to `to` so each in-range index can be written; slots no parameter names keep their old
    // contents, or 0 when newly added.
    out.resize (to.params.size());

    for (const auto& param : to.params)
    {
        const auto source = from.byName.find (param.name);
        const auto value = (source != from.byName.end() && source->second.index != -1)
                               ? values.at (static_cast<size_t> (source->second.index))
                               : to.getDefaultValue (param.name);

        // at(): a hand-built definition may carry an index outside its size (or -1).
        out.at (static_cast<size_t> (param.index)) = value;
    }
}
} // namespace vesk
