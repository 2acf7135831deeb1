#include "SharedApplication.h"

// JUCE's dispatch loop needs nothing of the program here.
void createSharedApplication()
{
}
