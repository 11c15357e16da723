// SPDX-License-Identifier: MIT
#include "DoorClient.h"

#include "EngineData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnwick::cli {

namespace {

// The installed door (libexec beside bin), else the one built beside this
// program.
QString doorProgram()
{
    // Two paths relative to this program's own folder are tried: the installed layout first, then
    // the build folder. The first executable regular file wins, with symlinks resolved; if neither
    // exists the result is empty.
    const QDir bin(QCoreApplication::applicationDirPath());
    for (const QString& rel : {QStringLiteral("../libexec/tarnwick/tarnwick-apply"), QStringLiteral("tarnwick-apply")}) {
        const QFileInfo f(bin.filePath(rel));
        if (f.isFile() && f.isExecutable())
            return f.canonicalFilePath();
    }
    return {};
}

} // namespace

bool changesGoThroughDoor(const QString& dataDir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(dataDir);
    return false;
#else
    struct stat st{};
    // True only when this process is not effectively root, the path exists, is a folder and is
    // owned by uid 0. A missing folder gives false, so changes are then made directly.
    return ::geteuid() != 0 && ::stat(QFile::encodeName(dataDir).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == 0;
#endif
}

DoorReply askDoor(const QString& dataDir, const QByteArray& request)
{
    // cleanPath removes a trailing slash or ".." segments before the comparison, so spellings of
    // the machine-wide folder still match.
    if (QDir::cleanPath(dataDir) != kMachineDataDir)
        return {false, QStringLiteral("%1 belongs to root; only the machine-wide folder %2 can be changed by other users, "
                                      "through an administrator's consent")
                           .arg(dataDir, kMachineDataDir)};
    const QString door = doorProgram();
    if (door.isEmpty())
        return {false, QStringLiteral("tarnwick-apply is not installed beside tarnwickctl")};
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // pkexec gets the door as its only argument; the request travels on standard input.
    p.start(QStringLiteral("pkexec"), {door});
    if (!p.waitForStarted(-1))
        return {false, QStringLiteral("pkexec could not be run; is it installed?")};
    p.write(request);
    // Closing the write channel gives the door end of input, which marks the end of the request.
    p.closeWriteChannel();
    // The consent prompt waits for the user: no deadline here.
    p.waitForFinished(-1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    // Every occurrence of the door's name prefix is removed, not only a leading one.
    err.remove(QStringLiteral("tarnwick-apply: "));
    if (p.exitStatus() != QProcess::NormalExit)
        return {false, QStringLiteral("tarnwick-apply ended abnormally")};
    // On success the door's standard output is the message. Exit 126 is reported as consent not
    // given. For 127 and any other code, the door's own error text is preferred when it left one.
    switch (p.exitCode()) {
    case 0:
        return {true, out};
    case 126:
        return {false, QStringLiteral("not authorised: an administrator's consent was not given")};
    case 127:
        return {false, err.isEmpty() ? QStringLiteral("not authorised") : err};
    default:
        return {false, err.isEmpty() ? QStringLiteral("tarnwick-apply refused the change") : err};
    }
}

} // namespace tarnwick::cli
