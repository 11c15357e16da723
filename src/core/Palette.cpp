// SPDX-License-Identifier: MIT
#include "Palette.h"

namespace tarnwick {

const Palette& Palette::dark()
{
    static const Palette p{0xFF0A0A0B, 0xFF121214, 0xFF1A1A1D, 0xFF242428, 0xFFF2F2F3, 0xFF868686, 0xFF5A5A5E};
    return p;
}

const Palette& Palette::light()
{
    static const Palette p{0xFFF4F4F6, 0xFFFFFFFF, 0xFFEDEDF0, 0xFFDADADE, 0xFF161618, 0xFF6E6E73, 0xFF9A9AA0};
    return p;
}

} // namespace tarnwick
