// SPDX-License-Identifier: MIT
#include "rules/ShellLines.h"

#include <QRegularExpression>

namespace tarnwick::engine {

namespace {

bool matches(const QString& s, const QRegularExpression& re)
{
    return re.match(s).hasMatch();
}

// Places anyone can write to.
const QString kWritable = QStringLiteral("(/tmp/|/var/tmp/|/dev/shm/|/run/lock/|/var/lock/)");

} // namespace

Severity rateShellLine(const QString& raw)
{
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return Severity::info;
    // What an attacker adds: fetch, decode, relay, connect, hijack the
    // loader, run from a place anyone can write to.
    static const QRegularExpression danger(
        QStringLiteral("(\\b(curl|wget|wget2|aria2c|fetch|tftp)\\b|\\b(nc|ncat|netcat|socat)\\b|/dev/(tcp|udp)/|"
                       "\\bbase(64|32)\\b[^|;&]*\\s(-[A-Za-z]*[dD]|--decode)|\\bxxd\\b[^|;&]*\\s-[A-Za-z]*r|"
                       "\\bopenssl\\b[^|;&]*\\s-d\\b|\\b(bash|sh|zsh|dash)\\s+-i\\b|python[0-9.]*\\s+-c|perl\\s+-e|"
                       "ruby\\s+-e|php\\s+-r|\\bLD_(PRELOAD|AUDIT|LIBRARY_PATH)=|chmod\\s+[0-7]*[+]?s|\\bmkfifo\\b|")
        + kWritable + QStringLiteral(")"));
    const bool pathLine = matches(line, QRegularExpression(QStringLiteral("^(export\\s+)?PATH=")));
    if (matches(line, danger)) {
        // A PATH entry into a place anyone can write to lets any user plant
        // a command: as bad; one into the user's own folders is not.
        return Severity::high;
    }
    static const QRegularExpression low(QStringLiteral(
        "^(alias\\s|unalias\\s|(export\\s+)?(PS[1-4]|PROMPT|RPROMPT|PATH|MANPATH|EDITOR|VISUAL|PAGER|LESS|LANG|LC_[A-Z_]+|"
        "HIST[A-Z_]*|TERM|CLICOLOR|LS_COLORS|GREP_COLORS|GOPATH|GOROOT|JAVA_HOME|NVM_DIR|PYENV_ROOT|CARGO_HOME|"
        "TZ)=|set\\s+-o\\s|shopt\\s|bind\\s|complete\\s|umask\\s|ulimit\\s|setopt\\s|unsetopt\\s|bindkey\\s|"
        "autoload\\s|zstyle\\s|eval\\s+\"?\\$\\(dircolors|eval\\s+\"?\\$\\((pyenv|rbenv|direnv|starship|zoxide)\\s)"));
    if (pathLine || matches(line, low))
        return Severity::low;
    // A program run from a hidden place (a dot-folder or dot-file): the
    // first word of the line, or of what it starts in the background.
    static const QRegularExpression hiddenRun(
        QStringLiteral("^(\\(?\\s*(nohup|setsid|exec|env)\\s+)*\\(?\\s*[\"']?(~|\\$HOME|\\$\\{HOME\\}|/)[^\\s\"']*/\\.[^/\\s\"']+"));
    if (matches(line, hiddenRun))
        return Severity::high;
    return Severity::medium;
}

Severity rateShellLines(const QStringList& lines)
{
    Severity worst = Severity::info;
    for (const QString& l : lines)
        worst = std::max(worst, rateShellLine(l));
    return worst;
}

} // namespace tarnwick::engine
