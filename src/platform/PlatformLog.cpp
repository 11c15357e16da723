// SPDX-License-Identifier: MIT
#include "PlatformLog.h"

namespace tarnwick {

Q_LOGGING_CATEGORY(lcPlatform, "tarnwick.platform", QtWarningMsg)

} // namespace tarnwick
