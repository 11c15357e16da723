// SPDX-License-Identifier: MIT
#include "WindowsBackend.h"

#include "NtfyTestPush.h"
#include "ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tarnwick {

namespace {

const QString kImageName = QStringLiteral("Tarnwick_engine.exe");
const QString kRunKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("Tarnwick");
const QString kPowerShell = QStringLiteral("WindowsPowerShell/v1.0/powershell.exe");
const QString kReg = QStringLiteral("reg.exe");

QString joined(const QString& dir, const QString& rest)
{
    // Both kinds of separator in `dir` are first turned into '/', so the result uses one native
    // style. Example: C:\Windows\System32 and tasklist.exe give C:\Windows\System32\tasklist.exe.
    return QDir::toNativeSeparators(QDir::fromNativeSeparators(dir) + QLatin1Char('/') + rest);
}

// A PowerShell single-quoted string literal of `text`.
QString powerShellLiteral(const QString& text)
{
    // PowerShell ends a single-quoted string at any of these quote marks and
    // reads a doubled one as the mark itself.
    static const QString quoteMarks = QStringLiteral("'\u2018\u2019\u201A\u201B");
    QString literal;
    // The two extra places are for the quotes. Each doubled mark grows the string beyond this.
    literal.reserve(text.size() + 2);
    literal += QLatin1Char('\'');
    for (const QChar ch : text) {
        literal += ch;
        // Example: O'Brien becomes 'O''Brien', which PowerShell reads back as O'Brien.
        if (quoteMarks.contains(ch))
            literal += ch;
    }
    literal += QLatin1Char('\'');
    return literal;
}

} // namespace

WindowsBackend::WindowsBackend(ProcessRunner& runner, std::optional<QString> exeDir, WindowsFolders folders)
    : m_runner(runner)
    , m_exeDir(std::move(exeDir))
    , m_folders(std::move(folders))
{
}

QString WindowsBackend::systemProgram(const QString& name) const
{
    return joined(m_folders.system, name);
}

QString WindowsBackend::uiExeDir() const
{
    // With no override, the folder Qt reports for the running executable is used.
    return QDir::toNativeSeparators(m_exeDir.value_or(QCoreApplication::applicationDirPath()));
}

std::optional<QString> WindowsBackend::engineExePath()
{
    // Only a found path is cached. A miss is looked up again on the next call, so an engine
    // installed later is still found.
    if (m_cachedEnginePath)
        return m_cachedEnginePath;
    const QStringList candidates{
        joined(uiExeDir(), kImageName),
        joined(m_folders.programFiles, QStringLiteral("Tarnwick/") + kImageName),
    };
    for (const QString& candidate : candidates) {
        // The first existing candidate wins, so a copy beside the panel takes precedence over the
        // installed one.
        if (QFileInfo::exists(candidate)) {
            m_cachedEnginePath = candidate;
            return candidate;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> WindowsBackend::engineRunning()
{
    // /FI keeps only rows whose image name matches and /NH drops the header line, so the output
    // holds matching rows or a single information line.
    const QStringList args{QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ") + kImageName, QStringLiteral("/NH")};
    const ProcessResult result = co_await m_runner.run(systemProgram(QStringLiteral("tasklist.exe")), args);
    // The exit code says nothing: with no match tasklist prints an
    // information line without the name.
    co_return result.started
        && QString::fromLocal8Bit(result.stdOut).toLower().contains(kImageName.toLower());
}

QCoro::Task<bool> WindowsBackend::isElevated()
{
    const QStringList args{
        QStringLiteral("-NoProfile"),
        QStringLiteral("-Command"),
        QStringLiteral("([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
                       ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)"),
    };
    const ProcessResult result = co_await m_runner.run(systemProgram(kPowerShell), args);
    // PowerShell prints True or False. Anything else, including a process that never started,
    // counts as not elevated.
    co_return result.started
        && QString::fromLocal8Bit(result.stdOut).trimmed().toLower() == QLatin1String("true");
}

QString WindowsBackend::elevatedStartCommand(const QString& program, const QString& arguments)
{
    // Unlike `program`, `arguments` is pasted in as it is. Example: 'run' gives Start-Process
    // -FilePath '<engine path>' -ArgumentList 'run' -Verb RunAs -WindowStyle Hidden.
    return QStringLiteral("Start-Process -FilePath ") + powerShellLiteral(program) + QStringLiteral(" -ArgumentList ")
        + arguments + QStringLiteral(" -Verb RunAs -WindowStyle Hidden");
}

QString WindowsBackend::elevatedStartCommand(const QString& enginePath)
{
    return elevatedStartCommand(enginePath, QStringLiteral("'run'"));
}

QCoro::Task<bool> WindowsBackend::startEngine()
{
    const std::optional<QString> found = engineExePath();
    if (!found)
        co_return false;
    const QString enginePath = *found;
    // A running engine counts as success and no second copy is started.
    if (co_await engineRunning())
        co_return true;
    // When already elevated, the engine is started directly. Otherwise it goes through PowerShell
    // and the consent prompt. Either way the answer is startDetached's, and nothing here waits for
    // the engine to come up.
    if (co_await isElevated()) {
        const QStringList args{QStringLiteral("run")};
        co_return m_runner.startDetached(enginePath, args);
    }
    const QStringList args{
        QStringLiteral("-NoProfile"), QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
        QStringLiteral("-Command"), elevatedStartCommand(enginePath),
    };
    co_return m_runner.startDetached(systemProgram(kPowerShell), args);
}

QCoro::Task<bool> WindowsBackend::stopEngine()
{
    const QString taskkill = systemProgram(QStringLiteral("taskkill.exe"));
    // The same split as startEngine. /F forces the end and /IM matches by image name, so every
    // running engine process is targeted.
    if (co_await isElevated()) {
        const QStringList args{QStringLiteral("/F"), QStringLiteral("/IM"), kImageName};
        co_return m_runner.startDetached(taskkill, args);
    }
    const QStringList args{
        QStringLiteral("-NoProfile"), QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
        QStringLiteral("-Command"),
        elevatedStartCommand(taskkill, QStringLiteral("'/F','/IM','Tarnwick_engine.exe'")),
    };
    co_return m_runner.startDetached(systemProgram(kPowerShell), args);
}

QCoro::Task<bool> WindowsBackend::isAutoStartEnabled()
{
    const QStringList args{QStringLiteral("query"), kRunKey, QStringLiteral("/v"), kRunValue};
    const ProcessResult result = co_await m_runner.run(systemProgram(kReg), args);
    // Both a zero exit code and the product's name in the output are required before autostart
    // counts as on.
    co_return result.started && result.exitCode == 0
        && QString::fromLocal8Bit(result.stdOut).toLower().contains(QLatin1String("tarnwick"));
}

QCoro::Task<bool> WindowsBackend::setAutoStart(bool enable)
{
    QStringList args;
    if (enable) {
        // The quotes are part of the stored text, so a path with spaces
        // still starts at login.
        const QString quoted = QLatin1Char('"') + QDir::toNativeSeparators(autoStartProgram()) + QLatin1Char('"');
        // /f overwrites an existing value without asking, so enabling again just replaces the
        // stored text.
        args = QStringList{QStringLiteral("add"), kRunKey, QStringLiteral("/v"), kRunValue, QStringLiteral("/t"),
                           QStringLiteral("REG_SZ"), QStringLiteral("/d"), quoted, QStringLiteral("/f")};
    } else {
        // The answer is false unless reg starts and exits with 0.
        args = QStringList{QStringLiteral("delete"), kRunKey, QStringLiteral("/v"), kRunValue, QStringLiteral("/f")};
    }
    const ProcessResult result = co_await m_runner.run(systemProgram(kReg), args);
    co_return result.started && result.exitCode == 0;
}

QCoro::Task<bool> WindowsBackend::sendTestPush(GuardConfig config)
{
    // curl is passed by its full path in the system folder, like every other program this backend
    // runs.
    return ntfy::sendTestPush(m_runner, std::move(config), systemProgram(QStringLiteral("curl.exe")));
}

} // namespace tarnwick
