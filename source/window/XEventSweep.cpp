#include "XEventSweep.h"

#if JUCE_LINUX || JUCE_BSD
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <juce_events/native/juce_EventLoopInternal_linux.h>
#endif

XEventSweep::XEventSweep()
{
   #if JUCE_LINUX || JUCE_BSD
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
    {
        if (auto* display = windowSystem->getDisplay())
        {
            connection = juce::X11Symbols::getInstance()->xConnectionNumber (display);
            startTimer (intervalMs);
        }
    }
   #endif
}

void XEventSweep::timerCallback()
{
   #if JUCE_LINUX || JUCE_BSD
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
   #endif
}
