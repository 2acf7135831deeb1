#include "SharedApplication.h"

#import <AppKit/AppKit.h>

void createSharedApplication()
{
    @autoreleasepool
    {
        // Prohibited: no Dock icon, no menu bar, never activated; the program shows no window.
        [NSApplication sharedApplication];
        [NSApp setActivationPolicy: NSApplicationActivationPolicyProhibited];
    }
}
