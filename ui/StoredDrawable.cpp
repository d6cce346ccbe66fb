/*
 * Turns the embedded resource of that name into a drawable, and returns null when the resource is
 * missing or empty.
 */
#include "ui/StoredDrawable.h"

#include "resources/BinaryResources.h"

namespace vesk
{
std::unique_ptr<juce::Drawable> createStoredDrawable (const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr || size <= 0)
        return {};

    return juce::Drawable::createFromImageData (data, static_cast<size_t> (size));
}
} // namespace vesk
