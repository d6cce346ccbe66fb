#pragma once

#include "jobs/PatchDefinition.h"

#include <vector>

namespace vesk
{
/** Maps a preset's values from one preset format to another by parameter name.
    out gets one value per parameter of `to`, at that parameter's index: the
    preset's value where `from` has the name with an index, else the default.
    @throws std::out_of_range when the preset has fewer values than `from` needs,
            or when a parameter of `to` has an index outside its own size. */
void convertPresetValues (const PatchDefinition& from,
                          const PatchDefinition& to,
                          const std::vector<float>& values,
                          std::vector<float>& out);
} // namespace vesk
