// SPDX-License-Identifier: MIT
// Renders the whole dashboard over a fixture data folder, saves the frames
// as PNG files in the build folder and checks the key texts on screen.

#include "AppMode.h"
#include "Clock.h"
#include "DashboardState.h"
#include "EngineData.h"
#include "FW.h"
#include "OsBackend.h"
#include "TrayService.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;

namespace {

// 2026-03-03 14:10:00 UTC, a few minutes after the fixture's newest finding.
class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1772547000); }
};

// An engine that runs and commands that succeed, without touching the system.
class RunningEngine final : public OsBackend {
public:
    QString uiExeDir() const override { return QDir::tempPath(); }
    std::optional<QString> engineExePath() override { return std::nullopt; }
    QCoro::Task<bool> engineRunning() override { co_return true; }
    QCoro::Task<bool> isElevated() override { co_return true; }
    QCoro::Task<bool> startEngine() override { co_return true; }
    QCoro::Task<bool> stopEngine() override { co_return true; }
    QCoro::Task<bool> isAutoStartEnabled() override { co_return true; }
    QCoro::Task<bool> setAutoStart(bool) override { co_return true; }
    QCoro::Task<bool> sendTestPush(GuardConfig) override { co_return true; }
};

template<typename Pred>
bool waitFor(Pred pred, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!pred() && !deadline.hasExpired())
        QTest::qWait(20);
    return pred();
}

bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    const QDir src(from);
    for (const QFileInfo& fi : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir()) {
            if (!copyTree(fi.filePath(), target))
                return false;
        } else if (!QFile::copy(fi.filePath(), target)) {
            return false;
        }
    }
    return true;
}

void collectTexts(QQuickItem* item, QStringList& out)
{
    if (!item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty())
        out.append(text.toString());
    for (QQuickItem* child : item->childItems())
        collectTexts(child, out);
}

struct Shot {
    const char* name;
    bool dark;
    bool turkish;
    const char* config;
    QStringList expected;   // texts that must be on screen
    QSize size{1180, 760};
};

class Screenshot : public ::testing::TestWithParam<Shot> {};

TEST_P(Screenshot, RendersDashboardWithKeyTexts)
{
    const Shot& shot = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fixture = QStringLiteral(TARNWICK_FIXTURE_DIR);
    ASSERT_TRUE(copyTree(fixture, dir.path()));
    QDir(dir.path() + QStringLiteral("/configs")).removeRecursively();
    ASSERT_TRUE(QFile::copy(fixture + QStringLiteral("/configs/") + QLatin1String(shot.config),
                            dir.filePath(QStringLiteral("Tarnwick.config.json"))));
    {
        QFile prefs(dir.filePath(QStringLiteral("Tarnwick.ui.json")));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(QStringLiteral("{\"dark\": %1, \"turkish\": %2}")
                        .arg(shot.dark ? "true" : "false", shot.turkish ? "true" : "false")
                        .toUtf8());
    }

    FixedClock clock;
    DashboardState state(EngineData::atFolder(dir.path()), std::make_unique<RunningEngine>(), clock, nullptr);
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("dashboard"), QVariant::fromValue(&state)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Main.qml")));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    window->resize(shot.size);
    window->show();

    QSignalSpy refreshed(&state, &DashboardState::refreshed);
    state.start();
    ASSERT_TRUE(waitFor([&] { return refreshed.count() > 0; }, 10000));
    ASSERT_TRUE(waitFor([&] {
        return AppMode::instance().dark() == shot.dark && AppMode::instance().turkish() == shot.turkish
            && state.autoStart();
    }, 10000));
    QTest::qWait(300);

    QStringList texts;
    collectTexts(window->contentItem(), texts);
    for (const QString& want : shot.expected)
        EXPECT_TRUE(texts.contains(want)) << "missing on screen: " << want.toStdString();

    const QString outDir = QStringLiteral(TARNWICK_SHOT_DIR);
    QDir().mkpath(outDir);
    auto grab = [&](const QString& suffix) {
        const QImage image = window->grabWindow();
        EXPECT_EQ(image.size(), shot.size * window->devicePixelRatio());
        // Not blank: a rendered dashboard has many distinct colours.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 50) << suffix.toStdString();
        EXPECT_TRUE(image.save(outDir + QLatin1Char('/') + QLatin1String(shot.name) + suffix + QStringLiteral(".png")));
    };
    grab(QString());

    // The other two tabs, for a look at every panel.
    state.setTab(1);
    QTest::qWait(200);
    grab(QStringLiteral("-connections"));
    state.setTab(2);
    QTest::qWait(200);
    grab(QStringLiteral("-quarantine"));
    state.setTab(0);
    QTest::qWait(100);

    state.dispose();
}

const Shot shots[] = {
    {"dashboard-dark-en", true, false, "enterprise.json",
     {QStringLiteral("Tarnwick"), QStringLiteral("BEHAVIORAL SENTINEL"), QStringLiteral("Engine running"),
      QStringLiteral("Threat detected"), QStringLiteral("CRITICAL finding in the last 30 minutes. Review the feed."),
      QStringLiteral("THREATS TODAY"), QStringLiteral("4"), QStringLiteral("Reverse shell to 203.0.113.7:4444"),
      QStringLiteral("14:05"), QStringLiteral("THREATS BLOCKED"), QStringLiteral("2h 5m"), QStringLiteral("72"),
      QStringLiteral("Enterprise"), QStringLiteral("Max lockdown \u2014 everything on"),
      QStringLiteral("Game mode is disabled in Enterprise \u2014 protection is never throttled."),
      QStringLiteral("PHONE ALERTS (NTFY.SH)"), QStringLiteral("Stop")}},
    {"dashboard-light-tr", false, true, "custom.json",
     {QStringLiteral("Tarnwick"), QStringLiteral("DAVRANIŞSAL NÖBETÇİ"), QStringLiteral("Motor çalışıyor"),
      QStringLiteral("Tehdit algılandı"), QStringLiteral("CRITICAL bulgu son 30 dakikada. Akışı incele."),
      QStringLiteral("THREATS TODAY"), QStringLiteral("ÇALIŞMA SÜRESI"), QStringLiteral("Canlı akış"),
      QStringLiteral("Aşağıda ince ayar"), QStringLiteral("Oyun modu"), QStringLiteral("eldenring.exe"),
      QStringLiteral("TELEFON BILDIRIMLERI (NTFY.SH)"), QStringLiteral("TR"), QStringLiteral("Stop")}},
    // The smallest window the panel allows still holds every part.
    {"dashboard-light-tr-smallest", false, true, "custom.json",
     {QStringLiteral("Tehdit algılandı"), QStringLiteral("Günlükleri temizle"), QStringLiteral("Tümü")},
     QSize(980, 640)},
};

INSTANTIATE_TEST_SUITE_P(Dashboard, Screenshot, ::testing::ValuesIn(shots),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

} // namespace

int main(int argc, char** argv)
{
    // Clock texts of the fixture are checked in UTC.
    qputenv("TZ", "UTC");
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    FW::loadFonts();
    FW::instance().theme();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
