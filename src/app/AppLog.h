// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace tarnwick {

// The panel's log category, "tarnwick.app"; off by default.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace tarnwick
