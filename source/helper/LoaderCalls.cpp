#include "LoaderCalls.h"

LoaderCalls& LoaderCalls::ofThisLoad()
{
    static LoaderCalls calls;
    return calls;
}
