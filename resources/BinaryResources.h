#pragma once

namespace vesk::BinaryData
{
/** The stored block of the given name and its size, or nullptr (size 0) when the
    program holds no such block. The blocks live for the whole run. */
const char* getNamedResource (const char* name, int& sizeInBytes);

int getNumResources();
const char* getResourceName (int index);
} // namespace vesk::BinaryData
