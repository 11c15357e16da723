// SPDX-License-Identifier: MIT
// The probe forks before any application object exists, so these tests run
// in a program of their own that never makes one. TARNWICK_EXPECT_RASTERISER
// set: the display is known to draw OpenGL on the processor (Xvfb).

#include "GraphicsProbe.h"
#include "RendererChoice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using Outcome = GraphicsProbe::Answer::Outcome;

namespace {

int g_argc = 0;
char** g_argv = nullptr;

// No child of this process is left, running or unreaped.
bool noChildLeft()
{
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(GraphicsProbe, AnswersForThePlatformAndLeavesNoChild)
{
    GraphicsProbe probe;
    probe.start(g_argc, g_argv);
    const GraphicsProbe::Answer answer = probe.answer(20s);
    EXPECT_TRUE(noChildLeft());
    if (qEnvironmentVariableIsSet("TARNWICK_EXPECT_RASTERISER")) {
        ASSERT_EQ(answer.outcome, Outcome::context);
        EXPECT_TRUE(RendererChoice::isSoftwareRasteriser(answer.renderer)) << answer.renderer.toStdString();
        EXPECT_EQ(RendererChoice::fromProbe(answer).renderer, RendererChoice::Renderer::software);
    } else {
        // Offscreen: a context or none, but an answer in time.
        EXPECT_TRUE(answer.outcome == Outcome::context || answer.outcome == Outcome::noContext)
            << int(answer.outcome);
    }
    EXPECT_EQ(probe.answer(1s), GraphicsProbe::Answer{}); // asked once
}

TEST(GraphicsProbe, AProbeNotWaitedForIsEndedWithItsOwner)
{
    {
        GraphicsProbe probe;
        probe.start(g_argc, g_argv);
    }
    EXPECT_TRUE(noChildLeft());
    GraphicsProbe never;
    EXPECT_EQ(never.answer(1s).outcome, Outcome::notAsked);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_argc = argc;
    g_argv = argv;
    return RUN_ALL_TESTS();
}
