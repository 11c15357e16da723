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
    const char* panelDir;   // relative to the temporary root
    const char* beside;     // the engine beside the panel
    const char* elsewhere;  // somewhere the search does not look first
};

class EnginePath : public ::testing::TestWithParam<Layout> {
protected:
    QString at(const char* relative) const { return QDir::cleanPath(root.path() + '/' + relative); }
    QTemporaryDir root;
    QProcessRunner runner;
};

} // namespace

TEST(WindowsEnginePath, BesideThePanelFirstThenTheReleaseBuildFiveFoldersUp)
{
    QTemporaryDir root;
    QProcessRunner runner;
    const QString panelDir = root.filePath("a/b/c/d/e/panel");
    const QString beside = panelDir + "/Tarnwick_engine.exe";
    const QString build = root.filePath("a/tarnwick/target/release/Tarnwick_engine.exe");
    touch(beside);
    touch(build);
    EXPECT_EQ(makeOsBackend(runner, OsKind::Windows, panelDir)->engineExePath(), beside);
    QFile::remove(beside);
    EXPECT_EQ(makeOsBackend(runner, OsKind::Windows, panelDir)->engineExePath(), build);
    // Six folders up is not the build tree.
    QFile::remove(build);
    touch(root.filePath("tarnwick/target/release/Tarnwick_engine.exe"));
    EXPECT_EQ(makeOsBackend(runner, OsKind::Windows, panelDir)->engineExePath(), std::nullopt);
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
    touch(at(layout.elsewhere));
    EXPECT_EQ(backend->engineExePath(), at(layout.beside)); // moved: not noticed
    EXPECT_EQ(backend->cachedEnginePath(), at(layout.beside));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EnginePath,
    ::testing::Values(Layout{OsKind::Windows, "a/b/c/d/e/panel", "a/b/c/d/e/panel/Tarnwick_engine.exe",
                             "a/tarnwick/target/release/Tarnwick_engine.exe"},
                      Layout{OsKind::Posix, "usr/bin", "usr/bin/Tarnwick_engine", "usr/Tarnwick_engine"}),
    [](const auto& info) { return info.param.os == OsKind::Windows ? "Windows" : "Linux"; });
