// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// How the panel's screens are drawn: chosen for the machine (automatic), or
// forced to Qt Quick's software renderer or to the system's graphics API.
enum class RendererPref { automatic, software, gpu };

// "software", "gpu" or "auto" (any letter case, surrounding blanks
// ignored); nullopt for anything else.
std::optional<RendererPref> rendererPrefFrom(const QString& text);
QString rendererPrefName(RendererPref pref);

// The panel's own display choices ("Tarnwick.ui.json").
struct UiPrefs {
    bool dark = true;
    bool turkish = false;
    // Set by hand in the file ("renderer": "software" or "gpu"); the panel
    // never changes it, and keeps it when it writes the others.
    RendererPref renderer = RendererPref::automatic;
    // The high-contrast theme ("high_contrast"), drawn over either choice of
    // dark or light; off when missing.
    bool highContrast = false;
    bool operator==(const UiPrefs&) const = default;
};

UiPrefs readUiPrefs(const QString& path);
// Writes {"dark":…,"turkish":…} atomically, followed by "high_contrast"
// when it is on and "renderer" when it is not automatic; false when it
// could not.
bool writeUiPrefs(const QString& path, const UiPrefs& prefs);

} // namespace tarnwick
