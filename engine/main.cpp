// SPDX-License-Identifier: MIT
// Tarnwick_engine: the Linux engine. `Tarnwick_engine run` watches the
// machine until SIGTERM or SIGINT; with --detach it does so in the
// background once its data folder is open and locked.

#include "io/DataFolder.h"
#include "Engine.h"
#include "EngineOptions.h"
#include "io/SafeFiles.h"
#include "events/StopSignals.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// Forks the engine into the background. The parent waits for the child's
// word that it runs (its pid recorded in the lock file it holds with it)
// and returns the exit code to leave with; the child returns nullopt and
// goes on, in a session of its own, with its standard streams on
// /dev/null. The lock belongs to the open file shared by both, so it stays
// held from the parent's check to the child's run.
std::optional<int> detach(DataFolder& folder)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        say(stderr, QStringLiteral("Tarnwick_engine: cannot detach: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        say(stderr, QStringLiteral("Tarnwick_engine: cannot detach: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    if (child > 0) {
        ::close(ready[1]);
        QByteArray word;
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(ready[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            word.append(buf, n);
        }
        ::close(ready[0]);
        if (word == "ok")
            return 0;
        say(stderr, QStringLiteral("Tarnwick_engine: %1\n")
                        .arg(word.isEmpty() ? QStringLiteral("the engine ended during its start") : QString::fromLocal8Bit(word)));
        return 1;
    }
    ::close(ready[0]);
    auto fail = [&](const QString& why) {
        (void)safefiles::writeAll(ready[1], why.toLocal8Bit());
        ::_exit(1);
    };
    if (::setsid() < 0)
        fail(QStringLiteral("cannot start a session of its own: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (!folder.recordPid(::getpid()))
        fail(QStringLiteral("cannot record the engine's pid in %1").arg(folder.filePath(DataFolder::lockFileName())));
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
        fail(QStringLiteral("cannot let go of the terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (null > 2)
        ::close(null);
    (void)safefiles::writeAll(ready[1], "ok");
    ::close(ready[1]);
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else, and before any thread exists: the stop signals
    // wait for the event loop.
    StopSignals::blockEarly();
    std::signal(SIGPIPE, SIG_IGN);
    // The rules' patterns are matched without the regular expression JIT:
    // its code for the shipped rules held 4 MB for the engine's life, and
    // matching command lines took no measurably longer without it.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool underPkexec = realEnv("PKEXEC_UID").has_value();
    if (underPkexec) {
        if (const auto why = refusedUnderPkexec(args)) {
            say(stderr, QStringLiteral("Tarnwick_engine: %1\n").arg(*why));
            return 2;
        }
    }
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

    // Started through pkexec (environment cleared, PKEXEC_UID set), a root
    // engine serves the data folder of the user who asked, and only that.
    std::optional<ServedUser> served;
    if (::geteuid() == 0 && underPkexec) {
        served = pkexecUser(realEnv, systemAccount);
        if (!served) {
            say(stderr, QStringLiteral("Tarnwick_engine: PKEXEC_UID names no account on this system\n"));
            return 1;
        }
        if (const QString why = servedHomeProblem(*served); !why.isEmpty()) {
            say(stderr, QStringLiteral("Tarnwick_engine: cannot use the data folder: %1\n").arg(why));
            return 1;
        }
    }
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
    if (options->detach) {
        if (const auto code = detach(*folder))
            return *code;
    } else if (!folder->recordPid(::getpid())) {
        say(stderr, QStringLiteral("Tarnwick_engine: cannot record the engine's pid in %1\n")
                        .arg(folder->filePath(DataFolder::lockFileName())));
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick_engine"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));

    StopSignals stops;
    Engine engine(*options, *folder);
    engine.noteAtStart(QStringLiteral("Stop signals: %1.").arg(stops.how()));
    QObject::connect(&stops, &StopSignals::stopRequested, &app, [&](int signo) {
        // SIGHUP reads the rule folders again, as daemons do; the others stop.
        if (signo == SIGHUP) {
            engine.reloadRules();
            return;
        }
        engine.stop();
        app.quit();
    });
    engine.start();
    return app.exec();
}
