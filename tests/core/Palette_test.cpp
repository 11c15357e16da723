// SPDX-License-Identifier: MIT
#include "Palette.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(Palette, ContrastRatioMatchesTheWcagFormula)
{
    EXPECT_NEAR(contrastRatio(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(0xFFFFFFFF, 0xFFFFFFFF), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio(0xFF777777, 0xFFFFFFFF), 4.48, 0.01); // the classic just-fails grey
    EXPECT_EQ(blend(0xFFFFFFFF, 0xFF000000, 0.5), 0xFF808080u);
}

// Every text role and every accent (drawn as text, also on its own tint) is
// readable on every surface of its mode: WCAG 2.2 AA, 4.5:1 for small text;
// the high-contrast mode's text roles reach AAA, 7:1.
TEST(Palette, EveryTextRoleMeetsAaInEveryMode)
{
    const struct {
        const char* name;
        const Palette& p;
        double textMin;
    } modes[] = {{"dark", Palette::dark(), 4.5}, {"light", Palette::light(), 4.5},
                 {"high contrast", Palette::highContrast(), 7.0}};
    for (const auto& m : modes) {
        const QRgb surfaces[] = {m.p.bg, m.p.surface, m.p.surfaceHi};
        const QRgb roles[] = {m.p.text, m.p.textDim, m.p.textFaint};
        for (const QRgb back : surfaces) {
            for (const QRgb role : roles)
                EXPECT_GE(contrastRatio(role, back), m.textMin) << m.name << std::hex << " " << role << " on " << back;
            const QRgb accents[] = {m.p.accents.green, m.p.accents.orange, m.p.accents.red,
                                    m.p.accents.amber, m.p.accents.blue, m.p.accents.grey};
            for (const QRgb a : accents) {
                EXPECT_GE(contrastRatio(a, back), 4.5) << m.name << std::hex << " " << a << " on " << back;
                EXPECT_GE(contrastRatio(a, blend(a, back, 0.12)), 4.5) << m.name << std::hex << " " << a << " tint";
            }
        }
        // The order of emphasis holds: dim lies between primary and faint.
        EXPECT_GE(contrastRatio(m.p.text, m.p.surface), contrastRatio(m.p.textDim, m.p.surface)) << m.name;
        EXPECT_GE(contrastRatio(m.p.textDim, m.p.surface), contrastRatio(m.p.textFaint, m.p.surface)) << m.name;
    }
    // The design's dark values stay where they pass.
    EXPECT_EQ(Palette::dark().bg, 0xFF0A0A0Bu);
    EXPECT_EQ(Palette::dark().text, 0xFFF2F2F3u);
    EXPECT_EQ(Palette::dark().textDim, 0xFF868686u);
    EXPECT_EQ(Palette::dark().accents.green, accent::green);
}
