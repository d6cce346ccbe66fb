/*
 * Helpers shared by the shell tests. They build a board record and a module that is fed its
 * replies directly, and can run its handshake. They render a component on black and save the image
 * as a PNG under the build tree, and they measure near-white pixels. expectLegibleHelpButton
 * combines these to judge the help icon.
 */
#include "ShellTestSupport.h"

namespace shelltest
{
vesk::BoardDevice makeBoard (const juce::String& location, const juce::String& serial)
{
    vesk::BoardDevice board;
    // The tag is the serial followed by "-Teensy", for example "4490640-Teensy".
    board.tag = serial + "-Teensy";
    board.location = location;
    board.model = "Teensy 3.1";
    board.serial = serial;
    board.interfaces = { { "Serial", "/dev/ttyVESKSHELL" } };
    return board;
}

std::unique_ptr<vesk::HardwareModule> makeModule (vesk::BoardDevice& board)
{
    // The module's state tree is named after the board's location.
    return std::make_unique<vesk::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
}

void completeHandshake (vesk::HardwareModule& module, const juce::String& type, int firmware)
{
    // The reply sequence runs from hello to quad; the type gains a "_1" suffix, so "kick" becomes
    // "kick_1".
    module.handleResponse ("hello", type + "_1");
    module.handleResponse ("firmware", juce::String (firmware));
    module.handleResponse ("version", "4");
    module.handleResponse ("sd", "1");
    module.handleResponse ("size", "16");
    module.handleResponse ("quadState", "0");
    module.handleResponse ("quad", "0");
}

juce::Image snapshotOnBlack (juce::Component& component)
{
    // At least 1 x 1, so a zero-size component still gives an image, all black and without a
    // snapshot.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);

    if (! component.getLocalBounds().isEmpty())
        g.drawImageAt (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), 0, 0);

    return image;
}

void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    // The test program lives in <build>/tests.
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getParentDirectory()
                            .getChildFile ("snapshots");
    folder.createDirectory();

    // Written beside and renamed, so a reader never sees half a file.
    const juce::TemporaryFile temp (folder.getChildFile (name + ".png"));

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.openedOk())
        {
            juce::PNGImageFormat png;
            png.writeImageToStream (image, out);
        }
    }

    // Replaces <name>.png with the finished temporary file in one step.
    temp.overwriteTargetFileWithTemporary();
}

bool isBright (juce::Colour pixel)
{
    // Bright means brightness above 0.8 and saturation below 0.2, so strongly coloured pixels
    // don't count even when light.
    return pixel.getBrightness() > 0.8f && pixel.getSaturation() < 0.2f;
}

int countBrightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    // Clipped to the image, so an area partly outside it counts only the overlapping pixels.
    const auto clipped = area.getIntersection (image.getBounds());
    int count = 0;

    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
            if (isBright (image.getPixelAt (x, y)))
                ++count;

    return count;
}

void expectLegibleHelpButton (juce::Button& button, const juce::String& name)
{
    ASSERT_TRUE (button.isVisible());
    ASSERT_EQ (button.getWidth(), 24);
    ASSERT_EQ (button.getHeight(), 24);

    const auto image = snapshotOnBlack (button);
    saveSnapshot (image, name);

    juce::Rectangle<int> bright;

    // Grows the smallest rectangle holding every bright pixel, starting from the first one found.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isBright (image.getPixelAt (x, y)))
                bright = bright.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bright.getUnion ({ x, y, 1, 1 });

    // 51 x 81 fitted into the square: about 15 x 24.
    EXPECT_GE (bright.getHeight(), 22) << bright.toString();
    EXPECT_GE (bright.getWidth(), 13) << bright.toString();
    // At least a sixth of the 24 x 24 square, 96 pixels, must be bright.
    EXPECT_GE (countBrightPixels (image, image.getBounds()), 24 * 24 / 6);
}
} // namespace shelltest
