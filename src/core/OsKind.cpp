// SPDX-License-Identifier: MIT
#include "OsKind.h"

namespace tarnwick {

OsKind hostOs()
{
#ifdef _WIN32
    return OsKind::Windows;
#else
    return OsKind::Posix;
#endif
}

} // namespace tarnwick
