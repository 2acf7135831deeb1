#pragma once

/**
    The system's part of PluginLibraryRecord: learns which libraries a load brings and which go,
    and puts the ranges of the loading plugin's own on the record (PluginLibraryRecord::ranges).
    On Linux through JUCE's dlopen and dlclose, wrapped (LoaderTrackingLinux.cpp); on macOS
    through dyld's callbacks for images added and removed (LoaderTrackingMac.cpp).

    Threads: both on the loading thread; what they set going records only its loads.
*/
namespace LoaderTracking
{
/** Starts tracking, once the loading thread is known. */
void start();

/** The load returned: notes what is left to note of it. */
void endLoad();
} // namespace LoaderTracking
