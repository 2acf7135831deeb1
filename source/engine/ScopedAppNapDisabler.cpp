#include "ScopedAppNapDisabler.h"

// No App Nap here: nothing to hold.
ScopedAppNapDisabler::ScopedAppNapDisabler() = default;
ScopedAppNapDisabler::~ScopedAppNapDisabler() = default;
