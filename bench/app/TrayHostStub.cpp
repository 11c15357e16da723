// SPDX-License-Identifier: MIT
// A stand-in desktop for the panel's footprint benchmark: the tray host the
// panel's icon registers with (a StatusNotifierWatcher on the session bus),
// a notification server, and the hand that clicks the icon and the window's
// close button (an X client message). Times are milliseconds on the
// monotonic clock that Qt's %{time boot} also uses. Commands on standard
// input, one answer line each:
//   wait-item            "item <service>" once the panel's icon registered
//   click                left click on the icon; "clicked <ms>"
//   close <title>        asks every top-level window of that title to close;
//                        "closed <n>"
//   mapped <title>       "mapped <n>": windows of that title on screen
//   append <path> <line> appends the line to the file; "appended <ms>",
//                        then "notified <ms>" when the next notification
//                        arrives
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// org.kde.StatusNotifierWatcher, as much of it as Qt's tray icon asks for.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // Reports a host as always registered, so a client that checks this property before using the
    // tray goes on to register its item.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }
    // Stays empty until an item registers by bus name. main uses that emptiness to decide whether
    // wait-item can answer at once, and uses this name as the destination of the click call.
    QString service;
    // Replaced only when a registration passes a path. A registration by bus name keeps the
    // default, the usual item path.
    QString path = QStringLiteral("/StatusNotifierItem");

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& serviceOrPath)
    {
        // Either a bus name (the item at the usual path) or a path on the
        // caller's connection.
        if (serviceOrPath.startsWith(QLatin1Char('/')))
            path = serviceOrPath;
        else
            service = serviceOrPath;
        // Every registration is appended, including a repeat of the same name, and published
        // through the exported property.
        m_items.append(serviceOrPath);
        // The D-Bus signal goes out to bus clients. registered() is the in-process hook that main
        // connects to for answering wait-item.
        Q_EMIT StatusNotifierItemRegistered(serviceOrPath);
        Q_EMIT registered();
    }
    // Accepted so the call succeeds; nothing is kept.
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();
    // Not Q_SCRIPTABLE, so ExportScriptableContents leaves it off the bus; only main's lambda sees
    // it.
    void registered();

private:
    QStringList m_items;
};

// org.freedesktop.Notifications: takes every notification and says when.
class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public Q_SLOTS:
    // Only "actions" is advertised.
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("actions")}; }
    Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&,
                             const QStringList&, const QVariantMap&, int)
    {
        // The time is taken when the call arrives, on the same clock that main stamps "appended"
        // and "clicked" with, so the two figures can be subtracted.
        Q_EMIT notified(QDeadlineTimer::current().deadline(), summary);
        // Ids start at 1 and grow by one per call, so each reply is distinct and never 0.
        return ++m_last;
    }
    Q_SCRIPTABLE void CloseNotification(uint) {}
    // QtDBus turns the non-const reference parameters into extra out-arguments after the return
    // value. The reply is therefore name, vendor, version and spec version, in that order.
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion)
    {
        vendor = QStringLiteral("bench");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("bench");
    }

Q_SIGNALS:
    void notified(qint64 at, const QString& summary);

private:
    uint m_last = 0;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // only_if_exists is 0, so the server creates the atom if no client has used that name yet.
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), free);
    // A failed request gives a null reply, which comes back as XCB_ATOM_NONE instead of an error.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The top-level windows called `title` (WM_NAME), and whether each is on screen.
QList<QPair<xcb_window_t, bool>> windowsTitled(xcb_connection_t* c, const QByteArray& title)
{
    QList<QPair<xcb_window_t, bool>> found;
    // Only the first screen's root is searched.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), free);
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Only direct children of the root are examined; windows nested deeper are never matched.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> name(
            xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                                   nullptr),
            free);
        if (!name)
            continue;
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(name.get())),
                               xcb_get_property_value_length(name.get()));
        // Byte-for-byte comparison with the UTF-8 bytes main passes, with no trimming or case
        // folding.
        if (value != title)
            continue;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), free);
        // A failed attributes query counts as not on screen.
        found.append({children[i], attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE});
    }
    return found;
}

int closeWindows(xcb_connection_t* c, const QByteArray& title)
{
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    int n = 0;
    for (const auto& [window, shown] : windowsTitled(c, title)) {
        // Unmapped windows of that title get no message and are not counted.
        if (!shown)
            continue;
        // This is the ICCCM close request: a WM_PROTOCOLS client message whose first data word is
        // WM_DELETE_WINDOW, the same request a window manager sends when the close button is
        // pressed.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask, the event goes to the client that created the window, with no
        // propagation.
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        ++n;
    }
    // xcb buffers requests. Without the flush the messages could sit unsent until some later round
    // trip, and the close would be timed late.
    xcb_flush(c);
    // Counts messages sent, not windows that actually closed; "mapped" can confirm the result
    // afterwards.
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // Both bus names must be claimed before the panel starts. If either is already owned by
    // another process, the stub exits with status 1 rather than running half a desktop.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "tray host: the session bus refused the watcher\n");
        return 1;
    }
    Notifications notifications;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                            QDBusConnection::ExportScriptableSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "tray host: the session bus refused the notification server\n");
        return 1;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "tray host: no X display\n");
        return 1;
    }

    // stdout to a pipe is fully buffered, so each answer is flushed at once or the driver would
    // wait on it.
    auto answer = [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    // Set only when wait-item arrives before any item. It is cleared after one answer, so later
    // registrations produce no unrequested lines.
    bool waitingForItem = false;
    QObject::connect(&watcher, &Watcher::registered, &app, [&] {
        if (waitingForItem) {
            waitingForItem = false;
            answer(QStringLiteral("item ") + watcher.service);
        }
    });

    // Every incoming notification is reported, whether or not an append came first.
    QObject::connect(&notifications, &Notifications::notified, &app, [&](qint64 at, const QString& summary) {
        answer(QStringLiteral("notified %1 %2").arg(at).arg(summary));
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        const QString line = in.readLine();
        // A null line means standard input reached end of file; the loop quits and main returns
        // after disconnecting from X.
        if (line.isNull()) {
            QCoreApplication::quit();
            return;
        }
        // For "close My Window", command is "close" and argument is "My Window". Everything after
        // the first space, spaces included, stays in the argument.
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QByteArray argument = line.section(QLatin1Char(' '), 1).toUtf8();
        if (command == QLatin1String("wait-item")) {
            if (!watcher.service.isEmpty())
                answer(QStringLiteral("item ") + watcher.service);
            else
                waitingForItem = true;
        } else if (command == QLatin1String("click")) {
            QDBusMessage call = QDBusMessage::createMethodCall(watcher.service, watcher.path,
                                                               QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
            // Activate takes x and y; 0, 0 stands for a click with no position.
            call << 0 << 0;
            // Stamped before sending. NoBlock keeps the answer from waiting on the panel's reply,
            // so "clicked" marks the moment of the click itself.
            const qint64 at = QDeadlineTimer::current().deadline();
            bus.call(call, QDBus::NoBlock);
            answer(QStringLiteral("clicked %1").arg(at));
        } else if (command == QLatin1String("close")) {
            answer(QStringLiteral("closed %1").arg(closeWindows(x, argument)));
        } else if (command == QLatin1String("append")) {
            // The path ends at the first space, so a path cannot contain one; the rest is the
            // line.
            const QByteArray path = argument.left(argument.indexOf(' '));
            QFile file(QString::fromLocal8Bit(path));
            const qint64 at = QDeadlineTimer::current().deadline();
            const bool ok = file.open(QIODevice::Append)
                && file.write(argument.mid(path.size() + 1) + '\n') == argument.size() - path.size();
            file.close();
            answer(ok ? QStringLiteral("appended %1").arg(at) : QStringLiteral("append failed"));
        } else if (command == QLatin1String("mapped")) {
            int shown = 0;
            // Counts only windows that are viewable, out of all those with the title.
            for (const auto& w : windowsTitled(x, argument))
                shown += w.second ? 1 : 0;
            answer(QStringLiteral("mapped %1").arg(shown));
        } else {
            answer(QStringLiteral("unknown"));
        }
    });
    const int code = QCoreApplication::exec();
    // Runs after the event loop ends, once no command can reach the X connection any more.
    xcb_disconnect(x);
    return code;
}

#include "TrayHostStub.moc"
