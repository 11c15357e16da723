// SPDX-License-Identifier: MIT
#include "AppLog.h"

namespace tarnwick {

Q_LOGGING_CATEGORY(lcApp, "tarnwick.app", QtWarningMsg)

} // namespace tarnwick
