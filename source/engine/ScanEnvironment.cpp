#include "ScanEnvironment.h"

#include <thread>

void ScanEnvironment::startDetachedThread (std::function<void()>&& work)
{
    std::thread (std::move (work)).detach();
}
