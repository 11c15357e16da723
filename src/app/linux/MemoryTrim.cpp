// SPDX-License-Identifier: MIT
// Linux: glibc's malloc_trim releases free memory at the top of the heap and
// in free pages inside every arena; other C libraries have no such call.
#include "MemoryTrim.h"

#include <cstdlib> // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::memory {

void returnFreedToSystem()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace tarnwick::memory
