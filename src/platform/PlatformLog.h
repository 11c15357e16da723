// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace tarnwick {

// "tarnwick.platform": debug output of the platform layer, off by default.
// Never given a secret (the phone topic is one).
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

} // namespace tarnwick
