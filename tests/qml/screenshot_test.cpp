// SPDX-License-Identifier: MIT
// Renders the whole dashboard over a fixture data folder, saves the frames
// as PNG files in the build folder and checks the key texts on screen. Run
// once per renderer (TARNWICK_RENDERER=software on the offscreen platform,
// =gpu on an X server, through OpenGL); the frames go to a folder per
// renderer.

#include "AppMode.h"
#include "FixtureDashboard.h"
#include "FW.h"
#include "Notifier.h"
#include "RendererChoice.h"
#include "TrayService.h"
#include "WindowHost.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

using tarnwick::fixture::ScriptedEngine;
using tarnwick::fixture::FixedClock;

// The renderer this run was started for.
bool softwareRun()
{
    return rendererPrefFrom(qEnvironmentVariable("TARNWICK_RENDERER")) != RendererPref::gpu;
}

class SilentNotifier final : public Notifier {
public:
    void notify(const Notification&) override {}
};

template<typename Pred>
bool waitFor(Pred pred, int ms)
{
    return QTest::qWaitFor(pred, ms);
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

// The visible item called `name` in the item tree under `root` (a Loader's
// item hangs in that tree, not always under the Loader as a QObject).
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The expected texts not on screen, in the window and its popups.
// The counters' cells that are shown, left to right, each with a gap after
// the one before it; empty when they are, else which ones overlap or touch.
QString overlappingStatCells(QQuickWindow* window)
{
    QQuickItem* last = nullptr;
    for (const char* name : {"statBlocked", "statRisk", "statQuarantined", "statTotal", "statUptime"}) {
        QQuickItem* cell = findItem(window->contentItem(), QLatin1String(name));
        if (!cell || !cell->isVisible() || cell->width() <= 0)
            continue;
        const QRectF here = cell->mapRectToScene(QRectF(0, 0, cell->width(), cell->height()));
        if (last) {
            const QRectF before = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
            if (here.left() < before.right() + 4)
                return last->objectName() + QStringLiteral(" and ") + cell->objectName();
        }
        last = cell;
    }
    return {};
}

QStringList missingTexts(QQuickWindow* window, const QStringList& expected, const QStringList& fragments)
{
    QStringList texts;
    collectTexts(window->contentItem(), texts);
    QStringList missing;
    for (const QString& want : expected) {
        if (!texts.contains(want))
            missing.append(want);
    }
    for (const QString& part : fragments) {
        if (std::none_of(texts.cbegin(), texts.cend(), [&](const QString& t) { return t.contains(part); }))
            missing.append(part);
    }
    return missing;
}

enum class Scene {
    dashboard,         // the running dashboard, and its other two tabs
    configBanner,      // an unreadable configuration file
    restoreConfirm,    // the question before a restore
    longDetail,        // the detail dialog of a finding with a 3,000-character title and CJK text
    keyboard,          // the keyboard focus on a settings row scrolled into view
    startFailure,      // a start whose consent prompt was closed
    rebuilt,           // closed to the tray and opened again: the same frame
    protectedState,    // an engine runs and nothing serious in the last 30 minutes
    stopped,           // the user stopped protection: the numbers are the last known
    noEngine,          // no engine where the panel looks
    highContrast,      // the high-contrast theme
    search,            // the feed searched for a word, older logs included
};

struct Shot {
    const char* name;
    bool dark;
    bool turkish;
    const char* config;
    QStringList expected;   // texts that must be on screen
    QSize size{1180, 760};
    Scene scene = Scene::dashboard;
    QStringList fragments;  // parts of texts that must be on screen
};

class Screenshot : public ::testing::TestWithParam<Shot> {};

TEST_P(Screenshot, RendersDashboardWithKeyTexts)
{
    const Shot& shot = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fixture = QStringLiteral(TARNWICK_FIXTURE_DIR);
    ASSERT_TRUE(tarnwick::fixture::prepareFixture(fixture, dir.path(), QLatin1String(shot.config), shot.dark,
                                                  shot.turkish, shot.scene == Scene::highContrast));
    const QString configFile = dir.filePath(QStringLiteral("Tarnwick.config.json"));
    if (shot.scene == Scene::configBanner) {
        QFile config(configFile);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write("{\n  \"ntfy_topic\": \"ada-phone\",\n  \"ransomware_burst_count\": 15,\n}\n");
    }

    // As a panel starts: dark and English until the preferences are read.
    AppMode::instance().setDark(true);
    AppMode::instance().setTurkish(false);
    AppMode::instance().setHighContrast(false);
    FixedClock clock;
    if (shot.scene == Scene::protectedState)
        clock.secs += 2 * 3600; // the fixture's findings are two hours old
    auto backend = std::make_unique<ScriptedEngine>();
    ScriptedEngine* engineBackend = backend.get();
    if (shot.scene == Scene::startFailure) {
        engineBackend->running = false;
        engineBackend->startOutcome = EngineCommandResult::Outcome::consentDismissed;
    }
    if (shot.scene == Scene::noEngine) {
        engineBackend->running = false;
        engineBackend->installed = false;
    }
    auto tray = std::make_unique<TrayService>(std::make_unique<SilentNotifier>());
    tray->overrideHostAvailable(true);
    DashboardState state(EngineData::atFolder(dir.path()), std::move(backend), clock, std::move(tray));
    // The window as the panel makes it: built by its host, dropped when
    // hidden to the tray.
    WindowHost host(state);
    host.setTeardownDelay(0ms);
    ASSERT_TRUE(host.show());
    QQuickWindow* window = host.window();
    window->resize(shot.size);

    QSignalSpy refreshed(state.monitor(), &EngineMonitor::refreshed);
    QSignalSpy finished(state.engine(), &EngineControl::commandFinished);
    state.start();
    ASSERT_TRUE(waitFor([&] { return refreshed.count() > 0 && state.settings()->configLoaded(); }, 10000));
    ASSERT_TRUE(waitFor([&] {
        return AppMode::instance().dark() == shot.dark && AppMode::instance().turkish() == shot.turkish
            && AppMode::instance().highContrast() == (shot.scene == Scene::highContrast) && state.autoStart();
    }, 10000));
    if (shot.scene == Scene::stopped) {
        QSignalSpy answered(&state, &DashboardState::answered);
        state.engine()->stop();
        ASSERT_TRUE(waitFor([&] { return answered.count() > 0; }, 10000));
    }
    if (shot.scene == Scene::noEngine) {
        QSignalSpy answered(&state, &DashboardState::answered);
        state.engine()->start(); // the user presses Start protection
        ASSERT_TRUE(waitFor([&] { return answered.count() > 0; }, 10000));
    }
    if (shot.scene == Scene::startFailure) {
        ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }, 10000)); // the start at panel start
    }
    if (shot.scene == Scene::longDetail) {
        QQuickItem* panel = nullptr;
        ASSERT_TRUE(waitFor([&] {
            panel = findItem(window->contentItem(), QStringLiteral("feedPanel"));
            return panel != nullptr;
        }, 10000));
        QString title = QStringLiteral("Encoded PowerShell from 文档.docx spawned a hidden window ");
        while (title.size() < 3000)
            title += QStringLiteral("and kept spawning it again ");
        const QVariantMap alert{
            {QStringLiteral("title"), title},
            {QStringLiteral("detail"), QStringLiteral("Process: powershell.exe\nPID: 4242\n"
                                                      "Path: C:\\Users\\李雷\\下载\\报告 2026.docx\n"
                                                      "Spawned by winword.exe with a command line of 4 KB\n"
                                                      "Action: Suspended process 4242\n"
                                                      "MITRE ATT&CK: T1059.001 PowerShell \u00b7 CVSS 8.8 High")},
            {QStringLiteral("severity"), 3}, {QStringLiteral("source"), 1},
            {QStringLiteral("ts"), QDateTime::fromSecsSinceEpoch(1772546700)},
            {QStringLiteral("pid"), 4242}, {QStringLiteral("hasPid"), true}};
        ASSERT_TRUE(QMetaObject::invokeMethod(panel, "showDetail", Q_ARG(QVariant, alert),
                                              Q_ARG(QVariant, QVariant())));
        QObject* dialog = panel->findChild<QObject*>(QStringLiteral("detailDialog"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }, 10000));
    }
    if (shot.scene == Scene::search) {
        // Two findings from a log the engine rotated days before.
        QFile older(dir.filePath(QStringLiteral("Tarnwick.log.jsonl.1")));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
        older.write(R"({"ts_unix": 1772200000, "source": "Process", "severity": "medium", )"
                    R"("title": "PowerShell downloading a script", "detail": "Process: powershell.exe"})" "\n"
                    R"({"ts_unix": 1772300000, "source": "Persistence", "severity": "high", )"
                    R"("title": "Scheduled task runs PowerShell at logon", "detail": "Process: schtasks.exe"})" "\n");
        older.close();
        QQuickItem* field = nullptr;
        ASSERT_TRUE(waitFor([&] {
            field = findItem(window->contentItem(), QStringLiteral("feedSearchField"));
            return field != nullptr;
        }, 10000));
        field->setProperty("text", QStringLiteral("powershell"));
        ASSERT_TRUE(QMetaObject::invokeMethod(field, "accepted"));
        ASSERT_TRUE(waitFor([&] {
            return state.search().value(QStringLiteral("active")).toBool()
                && !state.search().value(QStringLiteral("busy")).toBool();
        }, 10000));
    }
    if (shot.scene == Scene::keyboard) {
        // Tab from the start of the window to the burst threshold's plus.
        QQuickItem* target = nullptr;
        window->contentItem()->forceActiveFocus();
        for (int i = 0; i < 80 && !target; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem* item = window->activeFocusItem();
            if (item && item->objectName() == QLatin1String("plus"))
                target = item;
        }
        ASSERT_NE(target, nullptr);
    }
    if (shot.scene == Scene::restoreConfirm) {
        state.setTab(2);
        QQuickItem* panel = nullptr;
        ASSERT_TRUE(waitFor([&] {
            panel = findItem(window->contentItem(), QStringLiteral("quarantinePanel"));
            return panel != nullptr;
        }, 10000));
        const QuarantineItem& item = state.monitor()->quarantineItems().first();
        ASSERT_TRUE(QMetaObject::invokeMethod(panel, "askRestore", Q_ARG(QVariant, item.id),
                                              Q_ARG(QVariant, item.fileName()), Q_ARG(QVariant, item.originalPath),
                                              Q_ARG(QVariant, item.reason)));
        QObject* confirm = panel->findChild<QObject*>(QStringLiteral("quarantineConfirm"));
        ASSERT_NE(confirm, nullptr);
        ASSERT_TRUE(waitFor([&] { return confirm->property("opened").toBool(); }, 10000));
    }

    // Every expected text on screen: the bindings have followed the state.
    auto settled = [&] {
        QStringList missing;
        const bool complete = waitFor([&] {
            missing = missingTexts(window, shot.expected, shot.fragments);
            return missing.isEmpty();
        }, 10000);
        EXPECT_TRUE(complete) << "missing on screen: " << missing.join(QStringLiteral(" | ")).toStdString();
        // Shown counters side by side, none drawn over another (a cell that
        // appears when an engine starts once stayed where the row began).
        QString overlap;
        EXPECT_TRUE(waitFor([&] { return (overlap = overlappingStatCells(window)).isEmpty(); }, 10000))
            << "overlapping counters: " << overlap.toStdString();
        // The window's colour eases to the theme's: shoot once it is there.
        return waitFor([&] { return window->color() == FW::instance().bg(); }, 10000);
    };
    ASSERT_TRUE(settled());

    const QString outDir = QStringLiteral(TARNWICK_SHOT_DIR) + (softwareRun() ? "/software" : "/opengl");
    QDir().mkpath(outDir);
    auto grab = [&](const QString& suffix) {
        const QImage image = window->grabWindow();
        // Drawn by the renderer this run is for.
        EXPECT_EQ(window->rendererInterface()->graphicsApi(),
                  softwareRun() ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
        EXPECT_EQ(image.size(), shot.size * window->devicePixelRatio());
        // Not blank: a rendered dashboard has many distinct colours.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 50) << suffix.toStdString();
        EXPECT_TRUE(image.save(outDir + QLatin1Char('/') + QLatin1String(shot.name) + suffix + QStringLiteral(".png")));
        return image;
    };
    // The frame once nothing moves any more (a switch still sliding into
    // place, say): two grabs in a row alike.
    auto stillFrame = [&] {
        QImage last = window->grabWindow();
        QImage next;
        const bool still = waitFor([&] {
            next = window->grabWindow();
            const bool same = next == last;
            last = next;
            return same;
        }, 10000);
        EXPECT_TRUE(still) << "the frame kept changing";
        return next;
    };
    grab(QString());
    if (shot.scene == Scene::rebuilt) {
        // Something to come back to: the feed scrolled to its end.
        QQuickItem* list = findItem(window->contentItem(), QStringLiteral("feedList"));
        ASSERT_NE(list, nullptr);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        ASSERT_TRUE(state.view()->feedTop().has_value()) << "the fixture's feed does not scroll";
        const QImage before = stillFrame();
        before.save(outDir + QLatin1Char('/') + QLatin1String(shot.name) + QStringLiteral("-scrolled.png"));
        QSignalSpy gone(&host, &WindowHost::tornDown);
        window->close(); // to the tray: window and engine go
        ASSERT_TRUE(waitFor([&] { return gone.count() == 1; }, 10000));
        ASSERT_FALSE(host.built());
        ASSERT_TRUE(host.show());
        window = host.window();
        ASSERT_TRUE(settled());
        grab(QStringLiteral("-again"));
        const QImage again = stillFrame();
        ASSERT_EQ(again.size(), before.size());
        // Through OpenGL, text comes from a glyph atlas laid out in the
        // order glyphs were first drawn: edges may differ by a few levels.
        const int tolerance = softwareRun() ? 0 : 8;
        int differing = 0;
        for (int y = 0; y < before.height(); ++y) {
            for (int x = 0; x < before.width(); ++x) {
                const QRgb a = before.pixel(x, y);
                const QRgb b = again.pixel(x, y);
                const int delta = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                differing += delta > tolerance ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0) << "pixels that differ after the rebuild";
        again.save(outDir + QLatin1Char('/') + QLatin1String(shot.name) + QStringLiteral("-rebuilt.png"));
    }
    if (shot.scene != Scene::dashboard)
        return state.dispose();

    // The other two tabs, for a look at every panel: each shot once its
    // panel is there.
    auto panelShown = [&](const char* name) {
        return waitFor([&] {
            QQuickItem* item = findItem(window->contentItem(), QLatin1String(name));
            return item && item->isVisible();
        }, 10000);
    };
    state.setTab(1);
    ASSERT_TRUE(panelShown("connectionsPanel"));
    grab(QStringLiteral("-connections"));
    state.setTab(2);
    ASSERT_TRUE(panelShown("quarantinePanel"));
    grab(QStringLiteral("-quarantine"));
    state.setTab(0);
    ASSERT_TRUE(panelShown("feedPanel"));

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
      QStringLiteral("PHONE ALERTS (NTFY.SH)"), QStringLiteral("Stop")},
     QSize(1180, 760), Scene::dashboard, {}},
    {"dashboard-light-tr", false, true, "custom.json",
     {QStringLiteral("Tarnwick"), QStringLiteral("DAVRANIŞSAL NÖBETÇİ"), QStringLiteral("Motor çalışıyor"),
      QStringLiteral("Tehdit algılandı"), QStringLiteral("CRITICAL bulgu son 30 dakikada. Akışı incele."),
      QStringLiteral("THREATS TODAY"), QStringLiteral("ÇALIŞMA SÜRESI"), QStringLiteral("Canlı akış"),
      QStringLiteral("Aşağıda ince ayar"), QStringLiteral("Oyun modu"), QStringLiteral("eldenring.exe"),
      QStringLiteral("TELEFON BILDIRIMLERI (NTFY.SH)"), QStringLiteral("TR"), QStringLiteral("Stop")},
     QSize(1180, 760), Scene::dashboard, {}},
    // The smallest window the panel allows still holds every part.
    {"dashboard-light-tr-smallest", false, true, "custom.json",
     {QStringLiteral("Tehdit algılandı"), QStringLiteral("Günlükleri temizle"), QStringLiteral("Tümü")},
     QSize(980, 640), Scene::dashboard, {}},
    {"config-banner", true, false, "enterprise.json", {QStringLiteral("Monitor")}, QSize(1180, 760),
     Scene::configBanner,
     {QStringLiteral("Tarnwick.config.json could not be read (not valid JSON at line 4"),
      QStringLiteral("The defaults are shown; your file is kept as it is until a setting is changed.")}},
    {"restore-confirm", true, false, "enterprise.json",
     {QStringLiteral("Restore nc.exe to C:\\Users\\Public\\nc.exe?"),
      QStringLiteral("It was quarantined as: Reverse shell (critical)"), QStringLiteral("Cancel"),
      QStringLiteral("Restore")},
     QSize(1180, 760), Scene::restoreConfirm, {}},
    {"detail-long-title-dark-en", true, false, "enterprise.json", {QStringLiteral("Close"), QStringLiteral("PROCESS")},
     QSize(1180, 760), Scene::longDetail, {QStringLiteral("Encoded PowerShell from 文档.docx")}},
    {"detail-long-title-light-tr", false, true, "custom.json", {QStringLiteral("Close"), QStringLiteral("İşlem")},
     QSize(1180, 760), Scene::longDetail, {QStringLiteral("李雷")}},
    {"keyboard-focus-light-tr", false, true, "custom.json", {QStringLiteral("Patlama eşiği")}, QSize(1180, 760),
     Scene::keyboard, {}},
    {"rebuilt-light-en", false, false, "custom.json",
     {QStringLiteral("Tarnwick"), QStringLiteral("Engine running"), QStringLiteral("Reverse shell to 203.0.113.7:4444")},
     QSize(1180, 760), Scene::rebuilt, {}},
    {"state-protected", true, false, "enterprise.json",
     {QStringLiteral("Engine running"), QStringLiteral("Protected"),
      QStringLiteral("All sentinels patrolling. Nothing suspicious."), QStringLiteral("2h 5m")},
     QSize(1180, 760), Scene::protectedState, {}},
    {"state-off", true, false, "enterprise.json",
     {QStringLiteral("Engine offline"), QStringLiteral("Protection is off until you start it again."),
      QStringLiteral("Start protection")},
     QSize(1180, 760), Scene::stopped, {QStringLiteral("Last known at")}},
    {"state-no-engine", true, false, "enterprise.json",
     {QStringLiteral("Engine not installed"),
      QStringLiteral("Could not start: no engine at /usr/bin/Tarnwick_engine.")},
     QSize(1180, 760), Scene::noEngine, {QStringLiteral("Last known at")}},
    {"state-high-contrast", true, false, "enterprise.json",
     {QStringLiteral("Engine running"), QStringLiteral("Threat detected")}, QSize(1180, 760), Scene::highContrast, {}},
    {"feed-search", true, false, "enterprise.json",
     {QStringLiteral("3 findings match \u201cpowershell\u201d."), QStringLiteral("PowerShell downloading a script"),
      QStringLiteral("Encoded PowerShell spawned by Word"), QStringLiteral("13:50 \u00b7 3/3")},
     QSize(1180, 760), Scene::search, {}},
    {"start-failure", true, false, "enterprise.json",
     {QStringLiteral("Engine offline"), QStringLiteral("Could not start: the permission prompt was closed."),
      QStringLiteral("Start protection")},
     QSize(1180, 760), Scene::startFailure, {}},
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The renderer of this run, as the panel applies it before its window.
    RendererChoice::apply(softwareRun() ? RendererChoice::Renderer::software : RendererChoice::Renderer::system);
    QApplication app(argc, argv);
    // On a real display the pointer would hover whatever lies under it.
    QCursor::setPos(0, 0);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    FW::loadFonts();
    FW::instance().theme();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
