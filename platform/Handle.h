// The kernel-object base behind HANDLE (internal to the platform layer).
#pragma once

#include "platform/WinTypes.h"

struct HANDLE__ {
    virtual ~HANDLE__() = default;
    // Waits until the object is signalled; WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD ms) = 0;
};
