// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tarnwick {

// The panel's own display choices ("Tarnwick.ui.json").
struct UiPrefs {
    bool dark = true;
    bool turkish = false;
    bool operator==(const UiPrefs&) const = default;
};

UiPrefs readUiPrefs(const QString& path);
// Writes {"dark":…,"turkish":…} atomically; false when it could not.
bool writeUiPrefs(const QString& path, const UiPrefs& prefs);

} // namespace tarnwick
