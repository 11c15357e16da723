// SPDX-License-Identifier: MIT
// Where each backend looks for the engine, and that a found path is kept.
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "windows/WindowsBackend.h"

#include "RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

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

TEST(WindowsEnginePath, BesideThePanelThenTheInstalledProductNeverABuildTree)
{
    QTemporaryDir root;
    QProcessRunner runner;
    const QString panelDir = root.filePath("a/b/c/d/e/panel");
    const QString programFiles = root.filePath("Program Files");
    const QString beside = QDir::toNativeSeparators(panelDir + "/Tarnwick_engine.exe");
    const QString installed = QDir::toNativeSeparators(programFiles + "/Tarnwick/Tarnwick_engine.exe");
    const auto search = [&] {
        return WindowsBackend(runner, panelDir, WindowsFolders{root.filePath("System32"), programFiles}).engineExePath();
    };
    // A release build tree five folders above the panel is a development
    // folder: never searched, since the engine is started elevated.
    touch(root.filePath("a/tarnwick/target/release/Tarnwick_engine.exe"));
    EXPECT_EQ(search(), std::nullopt);
    touch(installed);
    EXPECT_EQ(search(), installed);
    touch(beside);
    EXPECT_EQ(search(), beside);
}

TEST_P(EnginePath, SearchesAgainUntilFoundThenKeepsThePath)
{
    const Layout layout = GetParam();
    auto backend = makeOsBackend(runner, layout.os, at(layout.panelDir));
    EXPECT_EQ(backend->engineExePath(), std::nullopt);
    EXPECT_EQ(backend->cachedEnginePath(), std::nullopt);
    EXPECT_FALSE(tarnwick::test::runTask(backend->startEngine())); // nothing to start

    const QString beside = QDir::toNativeSeparators(at(layout.beside));
    touch(beside);
    EXPECT_EQ(backend->engineExePath(), beside);
    ASSERT_TRUE(QFile::remove(beside));
    touch(at(layout.elsewhere));
    EXPECT_EQ(backend->engineExePath(), beside); // moved: not noticed
    EXPECT_EQ(backend->cachedEnginePath(), beside);
}

// The Linux backend exists in the Linux build only.
std::vector<Layout> layouts()
{
    std::vector<Layout> all{{OsKind::Windows, "a/panel", "a/panel/Tarnwick_engine.exe", "a/Tarnwick_engine.exe"}};
    if (hostOs() == OsKind::Posix)
        all.push_back({OsKind::Posix, "usr/bin", "usr/bin/Tarnwick_engine", "usr/Tarnwick_engine"});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Layouts, EnginePath, ::testing::ValuesIn(layouts()),
                         [](const auto& info) { return info.param.os == OsKind::Windows ? "Windows" : "Linux"; });
