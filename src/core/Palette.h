// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// The core links Qt Core only, so QtGui's <QRgb> is not available here. This
// is the same declaration QtGui makes (a repeated typedef of the same type is
// allowed), so code that also includes <QRgb> sees one type.
typedef unsigned int QRgb; // NOLINT(modernize-use-using)

namespace tarnwick {

// The six accents as one theme mode draws them. They carry meaning (state,
// severity); each mode shades them so that text in them, also on their own
// tint, stays readable on every surface of that mode.
struct Accents {
    QRgb green, orange, red, amber, blue, grey;
    bool operator==(const Accents&) const = default;
};

// The seven colour roles of one theme mode, and its accents. Every text
// role and accent meets WCAG 2.2 AA (4.5:1) on bg, surface and surfaceHi,
// and on an accent's 12 % tint; the high-contrast mode meets AAA (7:1)
// for the text roles.
struct Palette {
    QRgb bg, surface, surfaceHi, stroke, text, textDim, textFaint;
    Accents accents;

    static const Palette& dark();
    static const Palette& light();
    static const Palette& highContrast();
    bool operator==(const Palette&) const = default;
};

// WCAG 2.2 contrast ratio of two opaque colours (1 to 21).
double contrastRatio(QRgb a, QRgb b);
// `fg` laid over `bg` at `alpha` (0 to 1), opaque.
QRgb blend(QRgb fg, QRgb bg, double alpha);

// The accents as the product's design names them (the tray images, the
// dark mode).
namespace accent {
inline constexpr QRgb green = 0xFF34C759;
inline constexpr QRgb orange = 0xFFFF8800;
inline constexpr QRgb red = 0xFFFF3B30;
inline constexpr QRgb amber = 0xFFE0A800;
inline constexpr QRgb blue = 0xFF2196F3;
inline constexpr QRgb grey = 0xFF8E8E93;
} // namespace accent

} // namespace tarnwick
