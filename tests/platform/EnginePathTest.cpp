// SPDX-License-Identifier: MIT
// Where each backend looks for the engine, and that a found path is kept.
#include "OsBackend.h"
#include "QProcessRunner.h"

#include "RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

void touch(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

struct Layout {
    OsKind os;
    const char* panelDir;  // relative to the temporary root
    const char* beside;    // the engine beside the panel
    const char* otherPlace; // the second candidate
};

class EnginePath : public ::testing::TestWithParam<Layout> {
protected:
    QString at(const char* relative) const { return QDir::cleanPath(root.path() + '/' + relative); }
    QTemporaryDir root;
    QProcessRunner runner;
};

} // namespace

TEST_P(EnginePath, BesideThePanelFirstThenTheOtherPlace)
{
    const Layout layout = GetParam();
    {
        touch(at(layout.beside));
        touch(at(layout.otherPlace));
        auto backend = makeOsBackend(runner, layout.os, at(layout.panelDir));
        EXPECT_EQ(backend->engineExePath(), at(layout.beside));
    }
    QFile::remove(at(layout.beside));
    auto backend = makeOsBackend(runner, layout.os, at(layout.panelDir));
    EXPECT_EQ(backend->engineExePath(), at(layout.otherPlace));
}

TEST_P(EnginePath, SearchesAgainUntilFoundThenKeepsThePath)
{
    const Layout layout = GetParam();
    auto backend = makeOsBackend(runner, layout.os, at(layout.panelDir));
    EXPECT_EQ(backend->engineExePath(), std::nullopt);
    EXPECT_EQ(backend->cachedEnginePath(), std::nullopt);
    EXPECT_FALSE(tarnwick::test::runTask(backend->startEngine())); // nothing to start

    touch(at(layout.beside));
    EXPECT_EQ(backend->engineExePath(), at(layout.beside));
    ASSERT_TRUE(QFile::remove(at(layout.beside)));
    touch(at(layout.otherPlace));
    EXPECT_EQ(backend->engineExePath(), at(layout.beside)); // moved: not noticed
    EXPECT_EQ(backend->cachedEnginePath(), at(layout.beside));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EnginePath,
    ::testing::Values(
        // Windows: the engine's release build five folders above the panel.
        Layout{OsKind::Windows, "a/b/c/d/e/panel", "a/b/c/d/e/panel/Tarnwick_engine.exe",
               "a/tarnwick/target/release/Tarnwick_engine.exe"},
        // Linux: an installed engine relative to the installed panel.
        Layout{OsKind::Posix, "usr/bin", "usr/bin/Tarnwick_engine",
               "usr/bin/" TARNWICK_ENGINE_FROM_PANEL_DIR "/Tarnwick_engine"}),
    [](const auto& info) { return info.param.os == OsKind::Windows ? "Windows" : "Linux"; });
