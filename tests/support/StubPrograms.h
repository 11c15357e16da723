// SPDX-License-Identifier: MIT
#pragma once

#include "OsKind.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::test {

// Stand-in programs in a folder of their own, which is also first on PATH
// for the life of the object (PATH is put back afterwards). Each stub
// records every call and answers with canned standard output and exit code.
// On Linux a stub is a shell script, which may instead hand its arguments
// on to the real program named by its first argument (like pkexec or sudo
// would). On Windows it is a copy of the recording stub executable, which
// also records the command line exactly as Windows passed it.
// A stub's name may hold folders ("WindowsPowerShell/v1.0/powershell.exe");
// its records sit beside it, named without ".exe".
class StubPrograms {
public:
    enum class Path { Prepend, Only };

    struct Stub {
        QByteArray stdOut;
        int exitCode = 0;
        bool execArguments = false; // Linux only: after recording, exec "$@"
        bool keepStdIn = false;     // read standard input to its end and keep it (stdIn())
    };

    explicit StubPrograms(Path mode = Path::Prepend)
        : m_oldPath(qgetenv("PATH"))
    {
        const QByteArray dir = QFile::encodeName(QDir::toNativeSeparators(m_dir.path()));
        const char separator = QDir::listSeparator().toLatin1();
        qputenv("PATH", mode == Path::Only ? dir : dir + separator + m_oldPath);
    }
    ~StubPrograms() { qputenv("PATH", m_oldPath); }
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    QString dir() const { return m_dir.path(); }
    // Where the stub called `name` is (or would be).
    QString path(const QString& name) const { return m_dir.filePath(name); }

    void add(const QString& name, const Stub& stub)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(name)).path()));
        QFile out(file(name, ".stdout"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(stub.stdOut);
        out.close();
        if (hostOs() == OsKind::Windows)
            addWindowsStub(name, stub);
        else
            addShellStub(name, stub);
    }

    // Every completed call of `name`, oldest first: its arguments.
    QList<QStringList> calls(const QString& name) const
    {
        QList<QStringList> result;
        for (const Call& call : records(name))
            result.append(call.args);
        return result;
    }

    // What the last call that kept its standard input was given there.
    QByteArray stdIn(const QString& name) const
    {
        QFile in(file(name, ".stdin"));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Windows only: every completed call's command line as the program got
    // it, oldest first.
    QStringList commandLines(const QString& name) const
    {
        QStringList result;
        for (const Call& call : records(name))
            result.append(call.commandLine);
        return result;
    }

    // Waits (handling events) until `name` has been called `count` times, for
    // stubs started detached; gives the calls seen when time runs out.
    QList<QStringList> waitForCalls(const QString& name, qsizetype count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
        QDeadlineTimer deadline(limit);
        QList<QStringList> seen = calls(name);
        while (seen.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
            seen = calls(name);
        }
        return seen;
    }

private:
    struct Call {
        QString commandLine;
        QStringList args;
    };

    QString file(const QString& name, const char* suffix) const
    {
        QString base = path(name);
        if (base.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
            base.chop(4);
        return base + QLatin1String(suffix);
    }

    void addShellStub(const QString& name, const Stub& stub)
    {
        // Each call appends one record: the bytes of every argument in hex,
        // each argument closed by "|" and the record by "#", built first and
        // written at once. Tools by full path: PATH may hold only the stubs.
        const QByteArray od = QFile::encodeName(QStandardPaths::findExecutable("od", {"/usr/bin", "/bin"}));
        const QByteArray cat = QFile::encodeName(QStandardPaths::findExecutable("cat", {"/usr/bin", "/bin"}));
        QByteArray script = "#!/bin/sh\n"
                            "rec=$(for a in \"$@\"; do printf '%s' \"$a\" | " + od + " -An -v -tx1; printf ' |'; done)\n"
                            "printf '%s #\\n' \"$rec\" >> " + shellQuoted(file(name, ".calls")) + "\n";
        if (stub.keepStdIn)
            script += cat + " > " + shellQuoted(file(name, ".stdin")) + "\n";
        if (stub.execArguments)
            script += "exec \"$@\"\n";
        else
            script += cat + ' ' + shellQuoted(file(name, ".stdout")) + "\nexit " + QByteArray::number(stub.exitCode) + "\n";
        QFile program(path(name));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(script);
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                               | QFileDevice::ExeOther);
    }

    void addWindowsStub(const QString& name, const Stub& stub)
    {
        ASSERT_FALSE(stub.execArguments) << "the Windows stub only answers";
        ASSERT_TRUE(name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) << name.toStdString();
        const QString recorder = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwick_recording_stub.exe");
        if (!QFile::exists(path(name))) {
            ASSERT_TRUE(QFile::copy(recorder, path(name))) << recorder.toStdString();
        }
        QFile code(file(name, ".exitcode"));
        ASSERT_TRUE(code.open(QIODevice::WriteOnly));
        code.write(QByteArray::number(stub.exitCode));
        // The stub reads its input only when asked: a caller that never
        // closes the pipe would otherwise hold it forever.
        if (stub.keepStdIn) {
            QFile wanted(file(name, ".keepstdin"));
            ASSERT_TRUE(wanted.open(QIODevice::WriteOnly));
        }
    }

    QList<Call> records(const QString& name) const
    {
        QFile in(file(name, ".calls"));
        QList<Call> result;
        if (!in.open(QIODevice::ReadOnly))
            return result;
        const QByteArray text = in.readAll();
        if (hostOs() == OsKind::Windows) {
            // "x<hex line> | x<hex arg> x<hex arg>" per line.
            for (const QByteArray& line : text.split('\n')) {
                if (line.isEmpty())
                    continue;
                Call call;
                bool inArgs = false;
                for (const QByteArray& token : line.split(' ')) {
                    if (token == "|") {
                        inArgs = true;
                        continue;
                    }
                    const QString value = QString::fromUtf8(QByteArray::fromHex(token.mid(1)));
                    if (inArgs)
                        call.args.append(value);
                    else
                        call.commandLine = value;
                }
                result.append(call);
            }
            return result;
        }
        QStringList args;
        QByteArray arg;
        for (const QByteArray& token : text.simplified().split(' ')) {
            if (token == "|") {
                args.append(QString::fromUtf8(arg));
                arg.clear();
            } else if (token == "#") {
                result.append(Call{QString(), args});
                args.clear();
            } else {
                arg.append(QByteArray::fromHex(token));
            }
        }
        return result;
    }

    static QByteArray shellQuoted(const QString& path)
    {
        QByteArray bytes = QFile::encodeName(path);
        bytes.replace('\'', "'\\''");
        return '\'' + bytes + '\'';
    }

    QByteArray m_oldPath;
    QTemporaryDir m_dir;
};

} // namespace tarnwick::test
