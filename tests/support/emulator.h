#pragma once
#include <cstdlib>

// A cross build runs its tests under a user-mode emulator, and CTest tells them
// so through TULVAR_EMULATOR (the emulator's name). What a test checks of the
// process itself is then the emulator's: its system calls, its /proc figures,
// and an address-space cap, which the emulator takes without applying (it
// would starve the emulator itself).
inline const char* emulator_name() {
    const char* name = std::getenv("TULVAR_EMULATOR");
    return name != nullptr && *name != '\0' ? name : nullptr;
}

// First in a test body: skips the test under the emulator, saying why.
#define SKIP_UNDER_EMULATOR(why)            \
    if (emulator_name() == nullptr) {       \
    } else                                  \
        GTEST_SKIP() << "under " << emulator_name() << ", " << why
