#include "Main.h"

#include "MainComponent.h"
#include "StandardDescriptors.h"

#include <atomic>
#include <csignal>

namespace
{
// Lock-free, so the handler may store to it.
std::atomic<bool> endRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void requestEnd (int)
{
    endRequested.store (true);
}

/** A logout or `kill` (SIGTERM, SIGHUP) closes the window as its close button does, on the message
    thread: a running scan stops, saves what it found, deletes its loading marker and ends its
    helper, rather than dying in the middle of a load. A second such signal ends the program at once.
*/
class EndSignalWatch final : public juce::Timer
{
public:
    EndSignalWatch()
    {
        struct sigaction action {};
        action.sa_handler = requestEnd;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction (SIGTERM, &action, nullptr);
        ::sigaction (SIGHUP, &action, nullptr);
        startTimer (100);
    }

    ~EndSignalWatch() override { stopTimer(); }

private:
    void timerCallback() override
    {
        if (! endRequested.load())
            return;

        stopTimer();

        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
    }
};
} // namespace

//==============================================================================
const juce::String PluginScannerApplication::getApplicationName()
{
    return "ZQ Host Plugin Scanner";
}

const juce::String PluginScannerApplication::getApplicationVersion()
{
    return ZQ_VERSION;
}

bool PluginScannerApplication::moreThanOneInstanceAllowed()
{
    return false;
}

void PluginScannerApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    endSignalWatch = std::make_unique<EndSignalWatch>();
    xEventSweep = std::make_unique<XEventSweep>();
}

void PluginScannerApplication::shutdown()
{
    xEventSweep = nullptr;
    endSignalWatch = nullptr;
    mainWindow = nullptr;
}

void PluginScannerApplication::anotherInstanceStarted (const juce::String&)
{
}

void PluginScannerApplication::systemRequestedQuit()
{
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

//==============================================================================
PluginScannerApplication::MainWindow::MainWindow (const juce::String& name)
    : ScannerWindow (name,
                     DocumentWindow::allButtons,
                     std::make_unique<MainComponent>(),
                     { MainComponent::minimumWidth, MainComponent::minimumHeight })
{
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
}

void PluginScannerApplication::MainWindow::closeButtonPressed()
{
    JUCEApplication::getInstance()->systemRequestedQuit();
}

//==============================================================================
// START_JUCE_APPLICATION, with the standard descriptors made safe before JUCE opens any of its own.
JUCE_CREATE_APPLICATION_DEFINE (PluginScannerApplication)

int main (int argc, char* argv[])
{
    openStandardDescriptors();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
