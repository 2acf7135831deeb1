#include "ScopedAppNapDisabler.h"

#import <Foundation/Foundation.h>

ScopedAppNapDisabler::ScopedAppNapDisabler()
{
    @autoreleasepool
    {
        // The token is autoreleased: retained here, released once the activity has ended.
        activity = (void*) [[[NSProcessInfo processInfo] beginActivityWithOptions: NSActivityUserInitiated
                                                                   reason: @"Scanning plugins"] retain];
    }
}

ScopedAppNapDisabler::~ScopedAppNapDisabler()
{
    @autoreleasepool
    {
        const id token = (id) activity;
        [[NSProcessInfo processInfo] endActivity: token];
        [token release];
    }
}
