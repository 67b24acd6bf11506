// What every exported entry point of a software token library does first. The including file
// defines kFamily (its family's folder name).
#pragma once

#include "softtoken/common/SoftToken.h"

#define SOFTTOKEN_API extern "C" __attribute__((visibility("default")))

// Counts the call and returns an injected failure code at once; leaves `fault` for the
// list-shaped faults the entry point applies itself.
#define ENTER(name)                                                   \
    ::softtoken::Fault fault = ::softtoken::EnterCall(kFamily, name); \
    if (fault.kind == ::softtoken::FaultKind::Code)                   \
        return fault.code;
