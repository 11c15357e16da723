// SPDX-License-Identifier: MIT
#include "RendererChoice.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace tarnwick;
using Renderer = RendererChoice::Renderer;
using Outcome = GraphicsProbe::Answer::Outcome;

namespace {

// One row of the table: the variables the Env callback can see, the preference from the settings
// file, and the renderer expected from forced(). A nullopt in want means forced() must return
// nothing, so the decision is left to the probe.
struct ForcedCase {
    const char* name;
    QHash<QString, QString> env;
    RendererPref pref;
    std::optional<Renderer> want; // nullopt: the machine is asked
};

// Each ForcedCase becomes its own test, named by its name field through the generator lambda at
// the end of the instantiation.
class RendererForced : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(RendererForced, TheFirstSettingThatChoosesDecides)
{
    const ForcedCase& c = GetParam();
    // A variable missing from the case's table reads as unset (nullopt). That differs from a
    // variable that is present with an empty value, which the empty_qt_variable row covers.
    const RendererChoice::Env env = [&](const char* name) -> std::optional<QString> {
        const auto it = c.env.constFind(QString::fromLatin1(name));
        return it == c.env.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    const auto got = RendererChoice::forced(env, c.pref);
    // Presence is compared first, so a case that should have decided, or should not have, fails
    // here before *c.want is read.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
        // The why text goes into the failure message, so a mismatch shows the reason forced() gave
        // for its choice.
        EXPECT_EQ(got->renderer, *c.want) << got->why.toStdString();
    }
}

// TARNWICK_RENDERER is read ahead of the file and regardless of case or spaces (" GPU" gives
// system). Its value "auto" cancels even a software preference in the file. An unknown value such
// as "vulkan" is ignored, so the file decides. A non-empty QT_QUICK_BACKEND or QSG_RHI_BACKEND
// gives system whatever it names; an empty one counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Settings, RendererForced,
    ::testing::Values(
        ForcedCase{"nothing_set_asks_the_machine", {}, RendererPref::automatic, std::nullopt},
        ForcedCase{"variable_software_beats_the_file", {{"TARNWICK_RENDERER", "software"}}, RendererPref::gpu,
                   Renderer::software},
        ForcedCase{"variable_gpu_any_case", {{"TARNWICK_RENDERER", " GPU"}}, RendererPref::software, Renderer::system},
        ForcedCase{"variable_auto_overrides_the_file", {{"TARNWICK_RENDERER", "auto"}}, RendererPref::software,
                   std::nullopt},
        ForcedCase{"unknown_variable_leaves_it_to_the_file", {{"TARNWICK_RENDERER", "vulkan"}}, RendererPref::software,
                   Renderer::software},
        ForcedCase{"qt_quick_backend_lets_qt_decide", {{"QT_QUICK_BACKEND", "software"}}, RendererPref::software,
                   Renderer::system},
        ForcedCase{"qsg_rhi_backend_lets_qt_decide", {{"QSG_RHI_BACKEND", "opengl"}}, RendererPref::automatic,
                   Renderer::system},
        ForcedCase{"empty_qt_variable_is_not_set", {{"QT_QUICK_BACKEND", ""}}, RendererPref::automatic, std::nullopt},
        ForcedCase{"file_software", {}, RendererPref::software, Renderer::software},
        ForcedCase{"file_gpu", {}, RendererPref::gpu, Renderer::system}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs one answer from the graphics probe, an outcome plus the renderer string reported, with the
// renderer that fromProbe must pick.
struct ProbeCase {
    const char* name;
    GraphicsProbe::Answer answer;
    Renderer want;
};

class RendererFromProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(RendererFromProbe, SoftwareWhereTheSystemCouldOnlyRasteriseOnTheProcessor)
{
    // Only the renderer field is compared; the reason text of the choice is not checked here.
    EXPECT_EQ(RendererChoice::fromProbe(GetParam().answer).renderer, GetParam().want);
}

// Software is chosen when the reported string names a processor rasteriser. It is also chosen when
// no context could be made or the probe gave no answer. notAsked leads to system. The radeon row
// shows that the word LLVM alone does not mark a software renderer.
INSTANTIATE_TEST_SUITE_P(
    Answers, RendererFromProbe,
    ::testing::Values(
        ProbeCase{"llvmpipe", {Outcome::context, "llvmpipe (LLVM 15.0.6, 256 bits)"}, Renderer::software},
        ProbeCase{"softpipe", {Outcome::context, "softpipe"}, Renderer::software},
        ProbeCase{"classic_swrast", {Outcome::context, "Software Rasterizer"}, Renderer::software},
        ProbeCase{"intel", {Outcome::context, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}, Renderer::system},
        // A hardware driver built with LLVM names it too.
        ProbeCase{"radeon_with_llvm", {Outcome::context, "AMD Radeon RX 5700 (navi10, LLVM 15.0.6, DRM 3.49)"},
                  Renderer::system},
        ProbeCase{"nvidia", {Outcome::context, "NVIDIA GeForce GTX 1650/PCIe/SSE2"}, Renderer::system},
        ProbeCase{"no_context", {Outcome::noContext, {}}, Renderer::software},
        ProbeCase{"driver_died_or_hung", {Outcome::noAnswer, {}}, Renderer::software},
        ProbeCase{"not_asked", {Outcome::notAsked, {}}, Renderer::system}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
