// SPDX-License-Identifier: MIT
// The Windows single-panel guard: a second start in the same session hands
// over to the first, which is asked to show its window.
#include "PanelInstance.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(PanelInstanceWindows, SecondStartHandsOverAndTheFirstShowsItsWindow)
{
    PanelInstance first;
    ASSERT_EQ(first.claim(), PanelInstance::Claim::first);
    QSignalSpy shown(&first, &PanelInstance::showRequested);

    {
        PanelInstance second;
        EXPECT_EQ(second.claim(), PanelInstance::Claim::handedOver);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, 5000));

    // Each later start is one more request, never lost to the first one.
    PanelInstance third;
    EXPECT_EQ(third.claim(), PanelInstance::Claim::handedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 2; }, 5000));
}

TEST(PanelInstanceWindows, TheGuardEndsWithTheFirstPanel)
{
    {
        PanelInstance first;
        ASSERT_EQ(first.claim(), PanelInstance::Claim::first);
    }
    PanelInstance next;
    EXPECT_EQ(next.claim(), PanelInstance::Claim::first);
}
