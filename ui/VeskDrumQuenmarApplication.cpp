/*
 * Starts and stops the program. initialise logs, installs the shared look-and-feel, creates the X
 * event queue watch and opens the window; shutdown destroys them in the reverse order. The window
 * takes its size from its content, pins that size as both limits, and puts back any later resize
 * asynchronously.
 */
#include "ui/VeskDrumQuenmarApplication.h"

#include "ui/MainComponent.h"

#include "ProjectInfo.h"

VeskDrumQuenmarApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    // Because the content is owned with resize-to-fit, it sets the window's size, which the lines
    // below read as the fixed size.
    setContentOwned (new MainComponent(), true);

    // Not resizable is only a request to a window manager, and JUCE on Linux leaves
    // the window's size hints without limits: the window holds its size itself.
    fixedSize.setSizeLimits (getWidth(), getHeight(), getWidth(), getHeight());
    setConstrainer (&fixedSize);
    setResizable (false, false);
    // The flag is set only after the limits are in place, so resizes made during setup reach the
    // base layout.
    sizeFixed = true;
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

VeskDrumQuenmarApplication::MainWindow::~MainWindow() = default;

void VeskDrumQuenmarApplication::MainWindow::resized()
{
    // Checking only against the minimum is enough, because both limits hold the same size.
    if (sizeFixed && (getWidth() != fixedSize.getMinimumWidth() || getHeight() != fixedSize.getMinimumHeight()))
    {
        // Put back once this change has been handled; the content keeps its layout meanwhile.
        juce::MessageManager::callAsync ([safeThis = SafePointer<MainWindow> (this)]
                                         {
                                             // The window may already be gone when this runs;
                                             // SafePointer then gives null and nothing happens.
                                             if (auto* window = safeThis.getComponent())
                                                 window->setBoundsConstrained (window->getBounds()); });
        return;
    }

    juce::DocumentWindow::resized();
}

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
    return ProjectInfo::versionString;
}

bool VeskDrumQuenmarApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void VeskDrumQuenmarApplication::initialise (const juce::String&)
{
    logger->logMessage ("--- Initialise ---");
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel);
    // The watch is made before the window and reset after it, so it outlives the window.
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
