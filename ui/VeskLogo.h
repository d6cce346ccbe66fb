#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vesk
{
/** The maker's logo in two sizes: the large one fitted into 423 x 177 for the
    no-module screen, the small one at 85 x 35. Both start hidden; the main
    component shows one or the other. */
class VeskLogo : public juce::Component
{
public:
    VeskLogo();
    ~VeskLogo() override;

    std::function<void()> onClick;
    std::unique_ptr<juce::Drawable> largeImage;
    std::unique_ptr<juce::Drawable> smallImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskLogo)
};
} // namespace vesk
