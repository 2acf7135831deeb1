#include "Main.h"

#include "MainComponent.h"
#include "StandardDescriptors.h"
#include "ZQLogo.h"

namespace
{
// PNG, JPEG and GIF are tried in turn; a logo that does not decode leaves the window without icon.
void setWindowIconFromLogo (juce::DocumentWindow& window)
{
    const auto logo = juce::ImageFileFormat::loadFrom (ZQLogo::png, ZQLogo::pngSize);

    if (! logo.isValid())
        return;

    window.setIcon (logo);

    if (auto* peer = window.getPeer())
        peer->setIcon (logo);
}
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
    auto window = std::make_unique<MainWindow> (getApplicationName());
    setWindowIconFromLogo (*window);
    mainWindow = std::move (window);
}

void PluginScannerApplication::shutdown()
{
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
    : DocumentWindow (name,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (std::make_unique<MainComponent>().release(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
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
