#pragma once

#include "link/SharedLogger.h"
#include "ui/VeskLookAndFeel.h"
#include "ui/XEventQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The application object: holds the shared look-and-feel and log, and the one
    window whose content builds and runs the rest of the system. */
class VeskDrumQuenmarApplication : public juce::JUCEApplication
{
public:
    /** The fixed-size window that owns the main component; closing it quits. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        ~MainWindow() override;

        void closeButtonPressed() override;

        /** Lays the content out at the window's own size only; a size asked for from
            outside (a window manager, another X client) is put back instead. */
        void resized() override;

    private:
        // The size the content gave the window, as both limits.
        juce::ComponentBoundsConstrainer fixedSize;
        bool sizeFixed = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    VeskDrumQuenmarApplication();
    ~VeskDrumQuenmarApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    juce::SharedResourcePointer<vesk::VeskLookAndFeel> lookAndFeel;
    juce::SharedResourcePointer<SharedLogger> logger;
    std::unique_ptr<vesk::XEventQueueWatch> xEventQueueWatch;
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE (VeskDrumQuenmarApplication)
};
