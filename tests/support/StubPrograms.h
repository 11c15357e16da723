// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::test {

// Stand-in programs first on PATH for the life of the object (PATH is put
// back afterwards). Each stub records every call's argument list and answers
// with canned standard output and exit code, or hands its arguments on to
// the real program named by its first argument (like pkexec or sudo would).
class StubPrograms {
public:
    enum class Path { Prepend, Only };

    struct Stub {
        QByteArray stdOut;
        int exitCode = 0;
        bool execArguments = false; // after recording, exec "$@"
    };

    explicit StubPrograms(Path mode = Path::Prepend)
        : m_oldPath(qgetenv("PATH"))
    {
        const QByteArray dir = QFile::encodeName(m_dir.path());
        qputenv("PATH", mode == Path::Only ? dir : dir + ':' + m_oldPath);
    }
    ~StubPrograms() { qputenv("PATH", m_oldPath); }
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    QString dir() const { return m_dir.path(); }

    void add(const QString& name, const Stub& stub)
    {
        QFile out(file(name, ".stdout"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(stub.stdOut);
        out.close();

        // Each call appends one record: the bytes of every argument in hex,
        // each argument closed by "|" and the record by "#", built first and
        // written at once. Tools by full path: PATH may hold only the stubs.
        const QByteArray od = QFile::encodeName(QStandardPaths::findExecutable("od", {"/usr/bin", "/bin"}));
        const QByteArray cat = QFile::encodeName(QStandardPaths::findExecutable("cat", {"/usr/bin", "/bin"}));
        QByteArray script = "#!/bin/sh\n"
                            "rec=$(for a in \"$@\"; do printf '%s' \"$a\" | " + od + " -An -v -tx1; printf ' |'; done)\n"
                            "printf '%s #\\n' \"$rec\" >> " + shellQuoted(file(name, ".calls")) + "\n";
        if (stub.execArguments)
            script += "exec \"$@\"\n";
        else
            script += cat + ' ' + shellQuoted(file(name, ".stdout")) + "\nexit " + QByteArray::number(stub.exitCode) + "\n";
        QFile program(file(name, ""));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(script);
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                               | QFileDevice::ExeOther);
    }

    // Every completed call of `name`, oldest first.
    QList<QStringList> calls(const QString& name) const
    {
        QFile in(file(name, ".calls"));
        QList<QStringList> result;
        if (!in.open(QIODevice::ReadOnly))
            return result;
        QStringList args;
        QByteArray arg;
        for (const QByteArray& token : in.readAll().simplified().split(' ')) {
            if (token == "|") {
                args.append(QString::fromUtf8(arg));
                arg.clear();
            } else if (token == "#") {
                result.append(args);
                args.clear();
            } else {
                arg.append(QByteArray::fromHex(token));
            }
        }
        return result;
    }

    // Waits (handling events) until `name` has been called `count` times, for
    // stubs started detached; gives the calls seen when time runs out.
    QList<QStringList> waitForCalls(const QString& name, qsizetype count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const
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
    QString file(const QString& name, const char* suffix) const
    {
        return m_dir.filePath(name + QLatin1String(suffix));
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
