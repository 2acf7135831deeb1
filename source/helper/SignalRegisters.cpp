#include "SignalRegisters.h"

// <ucontext.h> is refused by the macOS SDK without _XOPEN_SOURCE; this one serves both systems.
#include <sys/ucontext.h>

SignalRegisters SignalRegisters::of (const void* signalContext)
{
    [[maybe_unused]] const auto* context = static_cast<const ucontext_t*> (signalContext);

   #if defined (__linux__) && defined (__x86_64__)
    return { (std::uintptr_t) context->uc_mcontext.gregs[REG_RIP], (std::uintptr_t) context->uc_mcontext.gregs[REG_RSP] };
   #elif defined (__linux__) && defined (__aarch64__)
    return { (std::uintptr_t) context->uc_mcontext.pc, (std::uintptr_t) context->uc_mcontext.sp };
   #elif defined (__APPLE__) && defined (__x86_64__)
    // macOS hands the machine state by pointer.
    return { (std::uintptr_t) context->uc_mcontext->__ss.__rip, (std::uintptr_t) context->uc_mcontext->__ss.__rsp };
   #elif defined (__APPLE__) && defined (__aarch64__)
    return { (std::uintptr_t) context->uc_mcontext->__ss.__pc, (std::uintptr_t) context->uc_mcontext->__ss.__sp };
   #else
    return {};
   #endif
}
