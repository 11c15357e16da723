// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "UiPrefs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::readBytes;
using tarnwick::test::writeBytes;

namespace {

// Defaults are dark on, Turkish off and the automatic renderer. Only JSON booleans count: "false"
// as a string, 0 and 1 are ignored, and invalid JSON or an array gives the defaults. The renderer
// is trimmed and read without regard to case (" GPU " is gpu), and an unknown or non-string value
// falls back to automatic.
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
        {R"({"renderer": "software"})", {true, false, RendererPref::software}},
        {R"({"dark": false, "renderer": " GPU "})", {false, false, RendererPref::gpu}},
        {R"({"renderer": "auto"})", {true, false, RendererPref::automatic}},
        {R"({"renderer": "vulkan"})", {true, false, RendererPref::automatic}},
        {R"({"renderer": 1})", {true, false, RendererPref::automatic}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("Tarnwick.ui.json");
    // A file that does not exist yet reads as the defaults.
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
    // Longer old content checks that each write replaces the whole file and leaves no tail behind.
    writeBytes(path, "older and longer content that must not leave a trace");
    ASSERT_TRUE(writeUiPrefs(path, {false, false}));
    ASSERT_TRUE(writeUiPrefs(path, {false, true}));
    EXPECT_EQ(readBytes(path), R"({"dark":false,"turkish":true})");
    EXPECT_EQ(readUiPrefs(path), (UiPrefs{false, true}));
    // A missing folder and a path that is a folder must both fail.
    EXPECT_FALSE(writeUiPrefs(dir.filePath("no/such/Tarnwick.ui.json"), {}));
    EXPECT_FALSE(writeUiPrefs(dir.path(), {}));

    // A renderer set by hand is written back after the two switches.
    ASSERT_TRUE(writeUiPrefs(path, {true, false, RendererPref::software}));
    // With the automatic renderer the renderer key is left out, as the earlier exact text shows;
    // with high contrast off, high_contrast is left out too.
    EXPECT_EQ(readBytes(path), R"({"dark":true,"turkish":false,"renderer":"software"})");
    EXPECT_EQ(readUiPrefs(path), (UiPrefs{true, false, RendererPref::software}));
    // High contrast is kept under a key of its own, before the renderer.
    ASSERT_TRUE(writeUiPrefs(path, UiPrefs{false, false, RendererPref::software, true}));
    EXPECT_EQ(readBytes(path), R"({"dark":false,"turkish":false,"high_contrast":true,"renderer":"software"})");
    EXPECT_EQ(readUiPrefs(path), (UiPrefs{false, false, RendererPref::software, true}));
    writeBytes(path, R"({"dark":false,"high_contrast":"true"})"); // only the JSON value true turns it on
    EXPECT_FALSE(readUiPrefs(path).highContrast);
}

} // namespace
