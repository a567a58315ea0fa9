// The program as built for users stops at no step (see host/TestStep.h).
// The test build links its own definitions of these before the linker
// looks into this library, so this file is not linked into it.
#include "host/TestStep.h"

void WaitAtTestStep(const char*) {}

void WatchDatabaseTestSteps() {}

bool HeldAtTestStep(const char*) {
    return false;
}
