/*
 * Rendering and pixel-scanning helpers shared by the widget tests. Components are rendered with
 * their children at scale 1. Saved snapshots are painted over cardBackground and written as PNGs
 * into a snapshots folder beside the tests folder. The counting and bounding helpers clip the
 * requested area to the image and look for pixels whose four channels all exceed 200.
 */
#include "WidgetTestSupport.h"

namespace widgettest
{
namespace
{
    juce::File snapshotFolder()
    {
        // The test program lives in <build>/tests.
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
            .getParentDirectory()
            .getParentDirectory()
            .getChildFile ("snapshots");
    }
} // namespace

juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::Image saveSnapshot (juce::Component& component, const juce::String& name)
{
    // An image needs at least one pixel each way, so a component 0 pixels wide gives a
    // 1-pixel-wide picture of the background alone.
    juce::Image onCard (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);

    {
        juce::Graphics g (onCard);
        g.fillAll (cardBackground);

        if (! component.getLocalBounds().isEmpty())
            g.drawImageAt (snapshot (component), 0, 0);
    }

    saveImage (onCard, name);
    return onCard;
}

void saveImage (const juce::Image& image, const juce::String& name)
{
    const auto folder = snapshotFolder();
    folder.createDirectory();

    // Written beside and renamed, so a reader never sees half a file.
    const juce::TemporaryFile temp (folder.getChildFile (name + ".png"));

    {
        juce::FileOutputStream out (temp.getFile());

        // If the file cannot be opened the save is quietly skipped, and the TemporaryFile deletes
        // its file when it leaves scope.
        if (! out.openedOk())
            return;

        juce::PNGImageFormat png;
        png.writeImageToStream (image, out);
    }

    // This runs after the inner scope has closed the stream, so the renamed file is complete.
    temp.overwriteTargetFileWithTemporary();
}

bool isBright (juce::Colour pixel)
{
    return pixel.getAlpha() > 200 && pixel.getRed() > 200 && pixel.getGreen() > 200 && pixel.getBlue() > 200;
}

int countBrightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isBright (image.getPixelAt (x, y)))
                ++count;

    return count;
}

juce::Rectangle<int> brightBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    juce::Rectangle<int> found;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isBright (image.getPixelAt (x, y)))
                found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });

    return found;
}
} // namespace widgettest
