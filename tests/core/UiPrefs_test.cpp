// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "UiPrefs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::readBytes;
using tarnwick::test::writeBytes;

namespace {

TEST(UiPrefs, ReadsLeniently)
{
    const struct {
        const char* content;
        UiPrefs expected;
    } cases[] = {
        {R"({"turkish": true})", {true, true}},
        {R"({"dark": "false"})", {true, false}},
        {R"({"dark": false, "turkish": "true"})", {false, false}},
        {R"({"dark": 0, "turkish": 1})", {true, false}},
        {R"({"dark": false, "turkish": true, "other": 1})", {false, true}},
        {"hello", {true, false}},
        {"[false]", {true, false}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("Tarnwick.ui.json");
    EXPECT_EQ(readUiPrefs(path), UiPrefs{});
    for (const auto& c : cases) {
        writeBytes(path, c.content);
        EXPECT_EQ(readUiPrefs(path), c.expected) << c.content;
    }
}

TEST(UiPrefs, WritesCompactlyAndAtomically)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tarnwick.ui.json");
    writeBytes(path, "older and longer content that must not leave a trace");
    ASSERT_TRUE(writeUiPrefs(path, {false, false}));
    ASSERT_TRUE(writeUiPrefs(path, {false, true}));
    EXPECT_EQ(readBytes(path), R"({"dark":false,"turkish":true})");
    EXPECT_EQ(readUiPrefs(path), (UiPrefs{false, true}));
    EXPECT_FALSE(writeUiPrefs(dir.filePath("no/such/Tarnwick.ui.json"), {}));
    EXPECT_FALSE(writeUiPrefs(dir.path(), {}));
}

} // namespace
