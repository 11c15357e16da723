// SPDX-License-Identifier: MIT
// tarnwick-apply: the authorised door into the machine-wide data folder.
// pkexec runs it as root once polkit allowed the user (the action
// org.tarnwick.apply); the request comes on standard input (see Door.h).
#include "EngineData.h"
#include "door/Door.h"
#include "io/DataFolder.h"
#include "io/SafeFiles.h"

#include <QCoreApplication>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {

int fail(const QString& why, int code = 1)
{
    std::fprintf(stderr, "tarnwick-apply: %s\n", qPrintable(why));
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (::geteuid() != 0)
        return fail(QStringLiteral("it changes root's files and runs only as root, through pkexec"));

    // pkexec names the user it authorised; pkexec itself refuses to run a
    // program for a caller whose environment it did not clear.
    const QByteArray pkexecUid = qgetenv("PKEXEC_UID");
    DoorCaller caller;
    bool ok = true;
    caller.uid = pkexecUid.isEmpty() ? ::getuid() : uid_t(pkexecUid.toUInt(&ok));
    if (!ok)
        return fail(QStringLiteral("PKEXEC_UID is not a user id"));
    if (const passwd* pw = ::getpwuid(caller.uid))
        caller.name = QString::fromLocal8Bit(pw->pw_name);
    else
        caller.name = QString::number(caller.uid);

    // Another folder only for root itself (tests, an administrator's own
    // engine); a user authorised through pkexec always reaches the
    // machine-wide one.
    QString path = kMachineDataDir;
    if (args.size() == 2 && args[0] == u"--data-dir" && pkexecUid.isEmpty())
        path = args[1];
    else if (!args.isEmpty())
        return fail(QStringLiteral("usage: tarnwick-apply [--data-dir DIR] < request.json (--data-dir only for root itself)"), 2);

    QString error;
    auto folder = DataFolder::open(path, std::nullopt, &error);
    if (!folder)
        return fail(error);
    if (const QString problem = doorFolderProblem(folder->fd()); !problem.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(path, problem));

    const QByteArray request = safefiles::readUpTo(STDIN_FILENO, kDoorRequestCap + 1);
    const DoorResult r = applyRequest(request, *folder, caller);
    if (!r.ok)
        return fail(r.message);
    std::printf("%s\n", qPrintable(r.message));
    return 0;
}
