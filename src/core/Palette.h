// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// The core links Qt Core only, so QtGui's <QRgb> is not available here. This
// is the same declaration QtGui makes (a repeated typedef of the same type is
// allowed), so code that also includes <QRgb> sees one type.
typedef unsigned int QRgb; // NOLINT(modernize-use-using)

namespace tarnwick {

// The seven colour roles of one theme mode.
struct Palette {
    QRgb bg, surface, surfaceHi, stroke, text, textDim, textFaint;

    static const Palette& dark();
    static const Palette& light();
    bool operator==(const Palette&) const = default;
};

// Accents carry meaning (state, severity) and are the same in both modes.
namespace accent {
inline constexpr QRgb green = 0xFF34C759;
inline constexpr QRgb orange = 0xFFFF8800;
inline constexpr QRgb red = 0xFFFF3B30;
inline constexpr QRgb amber = 0xFFE0A800;
inline constexpr QRgb blue = 0xFF2196F3;
inline constexpr QRgb grey = 0xFF8E8E93;
} // namespace accent

} // namespace tarnwick
