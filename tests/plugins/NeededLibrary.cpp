// libzqtestneeded.so.1: a library that some fixtures need, and look for beside themselves, as a
// plugin that ships libraries of its own does. The tests take it away and put it back.

extern "C" __attribute__ ((visibility ("default"))) int zq_needed_value()
{
    return 42;
}

// As FixtureBehaviour's crash(): a genuine SIGSEGV, in this library's own code.
extern "C" __attribute__ ((visibility ("default"), no_sanitize ("address", "thread", "undefined"))) void zq_needed_crash()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}
