// SPDX-License-Identifier: MIT
// Tarnwick_engine.exe
//   run                 watches this machine until it is killed
//   service             the same, started by the service manager
//   install-service     registers the service (automatic start); the installer runs it
//   uninstall-service   stops and removes the service; the uninstaller runs it
#include "WinEngine.h"
#include "WinService.h"
#include "WinSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <cstdio>
#include <thread>

using namespace tarnwick;

namespace {

int usage()
{
    std::fputs("usage: Tarnwick_engine run | service | install-service | uninstall-service\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1)
        return usage();
    const QString& command = args.first();
    if (command == u"install-service" || command == u"uninstall-service") {
        QString error;
        const bool ok = command == u"install-service"
                            ? win::service::install(QDir::toNativeSeparators(app.applicationFilePath()), &error)
                            : win::service::uninstall(&error);
        if (!ok)
            std::fprintf(stderr, "Tarnwick_engine: %s\n", qPrintable(error));
        return ok ? 0 : 1;
    }
    if (command != u"run" && command != u"service")
        return usage();

    // The service's environment is the service manager's, not a user's:
    // the machine's program-data folder comes from the shell there.
    EngineData data = command == u"service"
                          ? EngineData(hostOs(),
                                       [](const char* name) -> std::optional<QString> {
                                           if (qstrcmp(name, "ProgramData") == 0) {
                                               if (const QString known = win::programDataFolder(); !known.isEmpty())
                                                   return known;
                                           }
                                           return EngineData::systemEnv(name);
                                       })
                          : EngineData();
    win::WinEngine engine(data, win::EngineIntervals{});
    QString error;
    if (!engine.start(&error)) {
        std::fprintf(stderr, "Tarnwick_engine: %s\n", qPrintable(error));
        if (command == u"service") {
            // Still answer the service manager, so it records the failure.
            std::thread dispatcher([] { win::service::runDispatcher([] {}); });
            win::service::finished(3);
            dispatcher.join();
        }
        return 3;
    }
    if (command == u"run")
        return app.exec();

    // The service manager talks to the dispatcher on a thread of its own;
    // a stop ends the event loop here.
    bool connected = true;
    std::thread dispatcher([&connected, &app] {
        connected = win::service::runDispatcher(
            [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
        if (!connected)
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(4); }, Qt::QueuedConnection);
    });
    const int code = app.exec();
    win::service::finished(code);
    dispatcher.join();
    if (!connected)
        std::fputs("Tarnwick_engine: 'service' is for the service manager; use 'run'\n", stderr);
    return code;
}
