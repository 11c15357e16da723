// SPDX-License-Identifier: MIT
// Linux: freedesktop notifications over the session bus.
#include "Notifier.h"

#include "DBusNotifier.h"

namespace tarnwick {

std::unique_ptr<Notifier> makeNotifier(TrayService&)
{
    return std::make_unique<DBusNotifier>();
}

} // namespace tarnwick
