// SPDX-License-Identifier: MIT
// Tarnwick_engine: the Linux engine. `Tarnwick_engine run` watches the
// machine until SIGTERM or SIGINT.

#include "DataFolder.h"
#include "Engine.h"
#include "EngineOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace tarnwick::engine;

namespace {

void say(FILE* to, const QString& text)
{
    const QByteArray b = text.toLocal8Bit();
    std::fwrite(b.constData(), 1, size_t(b.size()), to);
    std::fflush(to);
}

std::optional<QString> realEnv(const char* name)
{
    if (const char* v = std::getenv(name))
        return QString::fromLocal8Bit(v);
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString error;
    const auto options = parseOptions(args, &error);
    if (!options) {
        say(stderr, QStringLiteral("Tarnwick_engine: %1\n%2").arg(error, EngineOptions::usage()));
        return 2;
    }
    if (options->command == EngineOptions::Command::help) {
        say(stdout, EngineOptions::usage());
        return 0;
    }
    if (options->command == EngineOptions::Command::version) {
        say(stdout, QStringLiteral("Tarnwick_engine %1\n").arg(QStringLiteral(TARNWICK_VERSION)));
        return 0;
    }

    // The stop signals arrive through a descriptor the event loop watches;
    // blocked before any thread exists so none of them takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int sigFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);

    // Started through pkexec (environment cleared, PKEXEC_UID set), a root
    // engine serves the data folder of the user who asked.
    std::optional<ServedUser> served;
    if (::geteuid() == 0)
        served = pkexecUser(realEnv, systemAccount);
    const QString dir = options->dataDir ? *options->dataDir : resolveDataDir(realEnv, served);
    const QString absDir = QDir(dir).isAbsolute() ? dir : QDir::current().absoluteFilePath(dir);

    auto folder = DataFolder::open(absDir, served, &error);
    if (!folder) {
        say(stderr, QStringLiteral("Tarnwick_engine: %1\n").arg(error));
        return 1;
    }
    QString holder;
    if (!folder->lock(&holder)) {
        say(stderr, QStringLiteral("Tarnwick_engine: another engine already runs on %1%2\n")
                        .arg(folder->path(), holder.isEmpty() ? QString() : QStringLiteral(" (pid %1)").arg(holder)));
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick_engine"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));

    Engine engine(*options, *folder);
    QSocketNotifier sigNotifier(sigFd, QSocketNotifier::Read);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        while (::read(sigFd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        engine.stop();
        app.quit();
    });
    engine.start();
    return app.exec();
}
