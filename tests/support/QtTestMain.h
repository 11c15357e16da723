// SPDX-License-Identifier: MIT
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace tarnwick::test {

// The body of a test program's main(): a QCoreApplication (for event loops,
// QProcess and the executable's own path), then every gtest test.
inline int runAllTests(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace tarnwick::test
