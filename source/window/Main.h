#pragma once

#include "ScannerWindow.h"
#include "XEventSweep.h"

#include <juce_gui_extra/juce_gui_extra.h>

/**
    The application object: one instance at a time, one main window. Message thread only.
*/
class PluginScannerApplication final : public juce::JUCEApplication
{
public:
    PluginScannerApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The main window: closing it ends the program. */
    class MainWindow final : public ScannerWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
    /** Turns SIGTERM and SIGHUP into a quit. */
    std::unique_ptr<juce::Timer> endSignalWatch;
    /** Made once the window has opened the X display. */
    std::unique_ptr<XEventSweep> xEventSweep;
};
