#include "LeftoverThreads.h"

#include <thread>

#if defined (__APPLE__)
 #include <mach/mach.h>
#else
 #include <dirent.h>
#endif

int LeftoverThreads::count()
{
   #if defined (__APPLE__)
    thread_act_array_t threads = nullptr;
    mach_msg_type_number_t threadCount = 0;

    if (task_threads (mach_task_self(), &threads, &threadCount) != KERN_SUCCESS)
        return 0;

    for (mach_msg_type_number_t i = 0; i < threadCount; ++i)
        mach_port_deallocate (mach_task_self(), threads[i]);

    vm_deallocate (mach_task_self(), (vm_address_t) threads, threadCount * sizeof (thread_act_t));
    return (int) threadCount;
   #else
    auto* tasks = ::opendir ("/proc/self/task");

    if (tasks == nullptr)
        return 0;

    int threads = 0;

    while (const auto* entry = ::readdir (tasks))
        if (entry->d_name[0] != '.')
            ++threads;

    ::closedir (tasks);
    return threads;
   #endif
}

void LeftoverThreads::awaitEnd (int ownThreads, std::chrono::steady_clock::time_point deadline)
{
    while (count() > ownThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}
