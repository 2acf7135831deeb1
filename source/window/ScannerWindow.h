#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A window of the program: the native title bar, the program's icon, and content that no window
    manager can make smaller than its minimum, whatever frame it puts round the window.

    Threads: message thread only.
*/
class ScannerWindow : public juce::DocumentWindow
{
public:
    /** Owns `content`, shown at its own size. The window goes on the desktop when the subclass,
        once it has placed it, calls addToDesktop: JUCE makes a new X window for several settings,
        and one made before showed for a moment, 128 by 128 in the screen's corner.
    */
    ScannerWindow (const juce::String& name, int requiredButtons, std::unique_ptr<juce::Component> content, juce::Point<int> minimumContentSize);

protected:
    int getDesktopWindowStyleFlags() const override;
    void parentHierarchyChanged() override;
    void moved() override;
    void resized() override;

private:
    /** JUCE's resize limits count the window's frame, which is known only once the window shows,
        and may change with the window manager; they are set again whenever the window moves or
        resizes.
    */
    void keepContentAtLeastItsMinimum();

    const juce::Point<int> minimumContentSize;
    const juce::Image icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScannerWindow)
};
