#include "ScannerWindow.h"

#include "WindowPlacement.h"
#include "ZQLogo.h"

ScannerWindow::ScannerWindow (const juce::String& name,
                              int requiredButtons,
                              std::unique_ptr<juce::Component> content,
                              juce::Point<int> minimumContent)
    : DocumentWindow (name,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      requiredButtons,
                      false),
      minimumContentSize (minimumContent),
      // PNG, JPEG and GIF are tried in turn; a logo that does not decode leaves the window without icon.
      icon (juce::ImageFileFormat::loadFrom (ZQLogo::png, (size_t) ZQLogo::pngSize))
{
    setUsingNativeTitleBar (true);
    setContentOwned (content.release(), true);
    setResizable (true, false);
    keepContentAtLeastItsMinimum();
}

int ScannerWindow::getDesktopWindowStyleFlags() const
{
    // JUCE marks a window resizable for the system only where borderless windows resize (macOS,
    // Windows). Without the mark, JUCE tells an X window manager no size limits at all.
    auto flags = DocumentWindow::getDesktopWindowStyleFlags();

    if (isResizable())
        flags |= juce::ComponentPeer::windowIsResizable;

    return flags;
}

// Called as the window goes on the desktop, also when JUCE puts it there again in a new X window.
void ScannerWindow::parentHierarchyChanged()
{
    DocumentWindow::parentHierarchyChanged();

    if (auto* peer = getPeer(); peer != nullptr && icon.isValid())
    {
        setIcon (icon);
        peer->setIcon (icon);
    }
}

// The window manager's frame is known, or changes, as the window moves or resizes.
void ScannerWindow::moved()
{
    DocumentWindow::moved();
    keepContentAtLeastItsMinimum();
}

void ScannerWindow::resized()
{
    DocumentWindow::resized();
    keepContentAtLeastItsMinimum();
}

void ScannerWindow::keepContentAtLeastItsMinimum()
{
    const auto border = getContentComponentBorder().addedTo (WindowPlacement::frameOf (*this));
    const auto width = minimumContentSize.x + border.getLeftAndRight();
    const auto height = minimumContentSize.y + border.getTopAndBottom();

    // Only when they change: setting them sets the window's bounds again, which calls back here.
    if (const auto* limits = getConstrainer();
        limits == nullptr || limits->getMinimumWidth() != width || limits->getMinimumHeight() != height)
        setResizeLimits (width, height, 10000, 10000);
}
