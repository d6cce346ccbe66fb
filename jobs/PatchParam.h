#pragma once

#include <string>

namespace vesk
{
/** One parameter of a preset format: where it stands, what it is called and its
    default. An index of -1 marks a parameter without a position. */
struct PatchParam
{
    int index = -1;
    std::string name;
    float value = 0.0f;
};
} // namespace vesk
