/*
 * Helpers shared by the card and strip tests: board records, modules that are never connected,
 * handshake and EEPROM replies fed straight to handleResponse, PNG snapshots, and a list of the
 * visible children of a card. A module made here gets its state only from the replies these
 * helpers feed it.
 */
#include "CardTestSupport.h"

namespace cardtest
{
vesk::BoardDevice makeBoard (const juce::String& location, const juce::String& serial)
{
    vesk::BoardDevice board;
    // The tag is built from the serial, so boards with different serials get different tags.
    board.tag = serial + "-Teensy";
    board.location = location;
    board.model = "Teensy 3.1";
    board.serial = serial;
    board.interfaces = { { "Serial", "/dev/ttyVESKCARD" } };
    return board;
}

std::unique_ptr<vesk::HardwareModule> makeModule (vesk::BoardDevice& board)
{
    // The module's value tree is named after the board location, and nullptr is passed where
    // makeModule has no second object to give.
    return std::make_unique<vesk::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
}

void completeHandshake (vesk::HardwareModule& module, const juce::String& type, int firmware, int version, bool sd)
{
    // The "hello" reply carries the type with "_1" appended. The size, quadState and quad replies
    // are fixed for every module made here.
    module.handleResponse ("hello", type + "_1");
    module.handleResponse ("firmware", juce::String (firmware));
    module.handleResponse ("version", juce::String (version));
    module.handleResponse ("sd", sd ? "1" : "0");
    module.handleResponse ("size", "16");
    module.handleResponse ("quadState", "0");
    module.handleResponse ("quad", "0");
}

void replyEeprom (vesk::HardwareModule& module, int address, int value)
{
    module.handleResponse ("eeprom", juce::String (address) + ":" + juce::String (value));
}

juce::Image saveSnapshot (juce::Component& component, const juce::String& name)
{
    // Both sides are held at 1 or more, so a component with no size still gives a valid image of
    // the background alone.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);

    {
        juce::Graphics g (image);
        // The background is filled first so a card's transparent interior shows as it does in the
        // window.
        g.fillAll (windowBackground);

        if (! component.getLocalBounds().isEmpty())
            g.drawImageAt (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), 0, 0);
    }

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

    temp.overwriteTargetFileWithTemporary();
    return image;
}

std::vector<juce::String> visibleParts (const vesk::ModuleSummaryPanel& card)
{
    // The list order fixes the order of the returned names, which the page tests compare with
    // ElementsAre.
    const std::pair<const juce::Component*, const char*> parts[] = {
        { &card.titleLabel, "title" },
        { &card.sdLabel, "sd" },
        { &card.versionLabel, "version" },
        { &card.morphDisplay, "morph" },
        { &card.locateButton, "locate" },
        { &card.loadBankButton, "loadBank" },
        { &card.upgradeButton, "upgrade" },
        { &card.optionsButton, "options" },
        { &card.firmwareButton, "firmware" },
        { &card.optionsPanel, "optionsPage" },
        { &card.firmwareSelector, "firmwarePage" },
        { &card.spinner, "spinner" },
        { &card.messageLabel, "message" },
    };

    std::vector<juce::String> visible;

    for (const auto& [component, name] : parts)
        if (component->isVisible())
            visible.push_back (name);

    return visible;
}


} // namespace cardtest
