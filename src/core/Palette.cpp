// SPDX-License-Identifier: MIT
#include "Palette.h"

#include <cmath>

namespace tarnwick {

// Dark keeps the design's values where they pass; its faint text, and the
// red that a severity chip draws on its own tint, are lighter. Light darkens
// the dim and faint text and every accent: the design's light accents are
// 2:1 to 3.5:1 on white. High contrast: black, white text, bright accents.
const Palette& Palette::dark()
{
    static const Palette p{0xFF0A0A0B, 0xFF121214, 0xFF1A1A1D, 0xFF242428, 0xFFF2F2F3, 0xFF868686, 0xFF838387,
                           {accent::green, accent::orange, 0xFFFF453A, accent::amber, accent::blue, accent::grey}};
    return p;
}

const Palette& Palette::light()
{
    static const Palette p{0xFFF4F4F6, 0xFFFFFFFF, 0xFFEDEDF0, 0xFFDADADE, 0xFF161618, 0xFF58585D, 0xFF66666B,
                           {0xFF18692B, 0xFF8F4800, 0xFFB0150C, 0xFF725300, 0xFF08539B, 0xFF56565C}};
    return p;
}

const Palette& Palette::highContrast()
{
    static const Palette p{0xFF000000, 0xFF000000, 0xFF1C1C1E, 0xFFBDBDC2, 0xFFFFFFFF, 0xFFEBEBF0, 0xFFD1D1D6,
                           {0xFF5EE07A, 0xFFFFB366, 0xFFFFA099, 0xFFFFD23F, 0xFF99D0FF, 0xFFD1D1D6}};
    return p;
}

namespace {

double channel(unsigned c)
{
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c)
{
    return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) + 0.0722 * channel(c & 0xFF);
}

} // namespace

double contrastRatio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb blend(QRgb fg, QRgb bg, double alpha)
{
    const auto mix = [&](int shift) {
        const double v = ((fg >> shift) & 0xFF) * alpha + ((bg >> shift) & 0xFF) * (1 - alpha);
        return unsigned(std::lround(v)) << shift;
    };
    return 0xFF000000u | mix(16) | mix(8) | mix(0);
}

} // namespace tarnwick
