// SPDX-License-Identifier: MIT
#include "XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tarnwick::xdg {

QString autostartDir()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Example: XDG_CONFIG_HOME=cfg is relative, so it is dropped and the folder becomes
    // ~/.config/autostart rather than a path under whatever the current folder is.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString autostartFile()
{
    return autostartDir() + QStringLiteral("/Tarnwick.desktop");
}

QString execQuoted(const QString& program)
{
    // First the Exec quoting: inside double quotes, these four take a backslash.
    QString quoted(QLatin1Char('"'));
    // Example: /opt/a$b becomes "/opt/a\$b" here. The second loop then doubles that backslash,
    // giving "/opt/a\\$b" in the file.
    for (const QChar ch : program) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += ch;
    }
    quoted += QLatin1Char('"');
    // A single % would start a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));

    // Then the escapes of every string value, which a reader undoes first.
    QString value;
    // This pass must come last because a reader undoes the string escapes before it applies the
    // Exec quoting. Run in the other order, the reader would strip the backslashes that the
    // quoting added.
    for (const QChar ch : quoted) {
        if (ch == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (ch == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (ch == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (ch == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += ch;
    }
    return value;
}

QByteArray autostartEntry(const QString& program)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tarnwick\n"
                                        "Comment=Behavioural anti-malware control panel\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execQuoted(program));
    return text.toUtf8();
}

bool isEnabled()
{
    QFile file(autostartFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    bool named = false;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        // The prefix test is only a quick filter. The key before '=' must be exactly Hidden, so a
        // key such as HiddenX is ignored, and the value must be exactly true.
        if (line.startsWith(QLatin1String("Hidden"))) {
            const QString value = line.section(QLatin1Char('='), 1).trimmed();
            if (line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("Hidden")
                && value == QLatin1String("true"))
                return false;
        }
        // Any line that names the product in any letter case counts, such as the Name= line that
        // autostartEntry writes.
        if (line.contains(QLatin1String("tarnwick"), Qt::CaseInsensitive))
            named = true;
    }
    return named;
}

bool enable(const QString& program)
{
    // mkpath also succeeds when the folder already exists, so this fails only when the folder
    // cannot be made.
    if (!QDir().mkpath(autostartDir()))
        return false;
    // QSaveFile writes to a temporary file and replaces the old entry only at commit(). Returning
    // early discards the temporary, so a failed write leaves any previous entry untouched.
    QSaveFile file(autostartFile());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray entry = autostartEntry(program);
    if (file.write(entry) != entry.size())
        return false;
    return file.commit();
}

bool disable()
{
    // QFile::remove returns false for a missing file, which is why an absent entry also reports
    // false.
    return QFile::remove(autostartFile());
}

} // namespace tarnwick::xdg
