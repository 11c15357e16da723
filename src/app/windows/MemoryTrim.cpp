// SPDX-License-Identifier: MIT
// Windows: the process heap decommits free pages by itself.
#include "MemoryTrim.h"

namespace tarnwick::memory {

void returnFreedToSystem() {}

} // namespace tarnwick::memory
