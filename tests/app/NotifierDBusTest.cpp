// SPDX-License-Identifier: MIT
// Runs on a private session bus (dbus-run-session), on which the test itself
// owns org.freedesktop.Notifications.

#include "AppTestSupport.h"

#include "DBusNotifier.h"
#include "RunTask.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>
#include <QWindow>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// A notification server that records what it is asked to show.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    QStringList capabilities;

    explicit FakeNotificationServer(QDBusConnection bus) : m_bus(bus) {}

    void emitActionInvoked(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        m_bus.send(signal);
    }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(icon);
        Q_UNUSED(timeout);
        calls.append({appName, replacesId, summary, body, actions, hints});
        return uint(100 + calls.size());
    }
    QStringList GetCapabilities() { return capabilities; }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    QDBusConnection m_bus;
};

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus (dbus-run-session)";
        server = std::make_unique<FakeNotificationServer>(serverBus);
        ASSERT_TRUE(serverBus.isConnected());
        ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server.get(),
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override
    {
        serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    // The server speaks from a connection of its own, as a real one would.
    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server"));
    std::unique_ptr<FakeNotificationServer> server;
};

TEST_F(Notifications, EachThreatIsANewNotificationAndAClickShowsTheWindow)
{
    QTemporaryDir dir;
    auto backend = std::make_unique<FakeOsBackend>();
    auto tray = std::make_unique<TrayService>(std::make_unique<DBusNotifier>());
    tray->overrideHostAvailable(true);
    ManualClock clock(QDateTime::currentDateTime());
    DashboardState state(EngineData::atFolder(dir.path()), std::move(backend), clock, std::move(tray));
    QWindow window;
    window.resize(300, 200);
    state.attachWindow(&window);
    runTask(state.setupTray());
    runTask(state.refresh());           // first pass: nothing to notify

    const QDateTime t = clock.now().addSecs(5);
    appendFile(state.data().logFile(),
               logLine(t, Source::process, Severity::critical, QStringLiteral("Reverse shell"),
                       QStringLiteral("Image: nc.exe\nAction: suspended <pid 42> & more")));
    appendFile(state.data().logFile(),
               logLine(t.addSecs(1), Source::network, Severity::high, QStringLiteral("Tunnel")));
    runTask(state.refresh());
    QTRY_COMPARE_WITH_TIMEOUT(server->calls.size(), 2, 5000);

    const auto& first = server->calls.at(0);
    EXPECT_EQ(first.appName, QStringLiteral("Tarnwick"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, QStringLiteral("Tarnwick \u00B7 CRITICAL"));
    EXPECT_EQ(first.body, QStringLiteral("Reverse shell\nImage: nc.exe\nAction: suspended <pid 42> & more"));
    EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));
    EXPECT_FALSE(first.hints.value(QStringLiteral("suppress-sound")).toBool());
    EXPECT_EQ(server->calls.at(1).summary, QStringLiteral("Tarnwick \u00B7 HIGH"));

    window.close();                     // hidden to the tray
    ASSERT_FALSE(window.isVisible());
    auto* notifier = static_cast<DBusNotifier*>(state.tray()->notifier());
    QTRY_VERIFY_WITH_TIMEOUT(notifier->pendingIds().contains(101u), 5000);

    server->emitActionInvoked(999);     // not ours: ignored
    QTest::qWait(100);
    EXPECT_FALSE(window.isVisible());
    server->emitActionInvoked(101);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
}

TEST_F(Notifications, MarkupIsEscapedOnlyForServersThatRenderIt)
{
    server->capabilities = {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    DBusNotifier notifier;
    QTRY_VERIFY_WITH_TIMEOUT(notifier.capabilitiesKnown(), 5000); // asked without blocking
    notifier.notify(QStringLiteral("t"), QStringLiteral("a <b> & c"));
    QTRY_COMPARE_WITH_TIMEOUT(server->calls.size(), 1, 5000);
    EXPECT_EQ(server->calls.at(0).body, QStringLiteral("a &lt;b&gt; &amp; c"));
}

} // namespace

#include "NotifierDBusTest.moc"
