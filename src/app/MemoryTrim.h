// SPDX-License-Identifier: MIT
#pragma once

namespace tarnwick::memory {

// Hands the heap's free pages back to the system after a large teardown
// (the window's scene and QML engine): without it the C library keeps them
// for later allocations and the process stays as large as it was. Where
// the allocator has no such call this does nothing.
void returnFreedToSystem();

} // namespace tarnwick::memory
