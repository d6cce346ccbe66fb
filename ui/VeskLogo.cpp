/*
 * Loads both logo images and adds each one hidden if it exists. The large one is scaled into a 423
 * by 177 box, and the small one forwards its mouse events until the logo is destroyed.
 */
#include "ui/VeskLogo.h"

#include "ui/StoredDrawable.h"

namespace vesk
{
VeskLogo::VeskLogo()
    : largeImage (createStoredDrawable ("vesk-logo-large.png"))
    , smallImage (createStoredDrawable ("vesk-logo-small.png"))
{
    if (largeImage != nullptr)
    {
        largeImage->setTransformToFit ({ 0.0f, 0.0f, 423.0f, 177.0f }, juce::RectanglePlacement::centred);
        addChildComponent (*largeImage);
    }

    if (smallImage != nullptr)
    {
        smallImage->addMouseListener (this, false);
        addChildComponent (*smallImage);
    }
}

VeskLogo::~VeskLogo()
{
    if (smallImage != nullptr)
        smallImage->removeMouseListener (this);
}
} // namespace vesk
