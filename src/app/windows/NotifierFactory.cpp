// SPDX-License-Identifier: MIT
// Windows: the tray icon's own balloon message.
#include "Notifier.h"

#include "TrayMessageNotifier.h"

namespace tarnwick {

std::unique_ptr<Notifier> makeNotifier(TrayService& tray)
{
    return std::make_unique<TrayMessageNotifier>(tray);
}

} // namespace tarnwick
