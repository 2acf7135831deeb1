#pragma once

/** Opens /dev/null on standard input, output and error where they are closed. A program started
    with one of them closed would otherwise hand that number to the next descriptor it opens (one
    of JUCE's sockets, say) and write its output into it, or pass it to the helper as its
    standard error. Call first thing in main, before JUCE starts.
*/
void openStandardDescriptors();
