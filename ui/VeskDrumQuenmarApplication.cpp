#include "ui/VeskDrumQuenmarApplication.h"

#include "ui/MainComponent.h"

VeskDrumQuenmarApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

VeskDrumQuenmarApplication::MainWindow::~MainWindow() = default;

void VeskDrumQuenmarApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

//==============================================================================
VeskDrumQuenmarApplication::VeskDrumQuenmarApplication() = default;

VeskDrumQuenmarApplication::~VeskDrumQuenmarApplication() = default;

const juce::String VeskDrumQuenmarApplication::getApplicationName()
{
    return "Vesk Drum Quenmar";
}

const juce::String VeskDrumQuenmarApplication::getApplicationVersion()
{
    return "0.0.7";
}

bool VeskDrumQuenmarApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void VeskDrumQuenmarApplication::initialise (const juce::String&)
{
    logger->logMessage ("--- Initialise ---");
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel);
    xEventQueueWatch = std::make_unique<vesk::XEventQueueWatch>();
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void VeskDrumQuenmarApplication::shutdown()
{
    logger->logMessage ("--- Shutdown ---");
    mainWindow.reset();
    xEventQueueWatch.reset();
}

void VeskDrumQuenmarApplication::anotherInstanceStarted (const juce::String&)
{
}

void VeskDrumQuenmarApplication::systemRequestedQuit()
{
    quit();
}
