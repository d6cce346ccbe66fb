#include "ui/SharedFonts.h"

#include "resources/BinaryResources.h"

namespace
{
/** A font on the stored face of that name; JUCE's default font when the program
    does not hold the face, so that text still shows. */
juce::Font loadStoredFont (const char* resourceName)
{
    int size = 0;
    const auto* data = vesk::BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr || size <= 0)
        return {};

    if (auto typeface = juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size)))
        return juce::Font (typeface);

    return {};
}
} // namespace

SharedFonts::SharedFonts()
    : regular (loadStoredFont ("Lato-Regular.ttf"))
    , light (loadStoredFont ("Lato-Light.ttf"))
    , semiBold (loadStoredFont ("Lato-Semibold.ttf"))
    , bold (loadStoredFont ("Lato-Bold.ttf"))
    , ultraLight (loadStoredFont ("Lato-Thin.ttf"))
{
}
