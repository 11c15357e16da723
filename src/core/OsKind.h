// SPDX-License-Identifier: MIT
#pragma once

namespace tarnwick {

// Which operating system's conventions to follow. Both are available on every
// build, so the Windows behaviour is tested on Linux too.
enum class OsKind { Windows, Posix };

OsKind hostOs();

} // namespace tarnwick
