// SPDX-License-Identifier: MIT
#include "model/ProgramNames.h"

#include <QRegularExpression>

namespace tarnwick::engine {

namespace {

// match() is unanchored. Each pattern below supplies ^…$, so the whole name must match.
bool matches(const QString& s, const QRegularExpression& re)
{
    return re.match(s).hasMatch();
}

} // namespace

bool isShellName(const QString& image)
{
    // A leading '-' is allowed, as in the "-bash" a login shell is started with. "/bin/bash" does
    // not match, since the name is compared as given.
    static const QRegularExpression re(
        QStringLiteral("^-?(sh|bash|rbash|dash|zsh|ksh|ksh93|mksh|pdksh|yash|fish|tcsh|csh|ash|busybox)$"));
    return matches(image, re);
}

bool isInterpreterName(const QString& image)
{
    // Version suffixes are allowed: "python3.11" matches, "python-config" does not. Each regex is
    // static and built once.
    static const QRegularExpression re(QStringLiteral(
        "^(python[0-9.]*|perl[0-9.]*|ruby[0-9.]*|php[0-9.]*|lua[0-9.]*|luajit|node|nodejs|tclsh[0-9.]*|wish|pwsh|irb|"
        "awk|gawk|mawk|nawk)$"));
    return matches(image, re);
}

bool isNetcatName(const QString& image)
{
    // Whole names only: "nc.openbsd" matches, "ncat2" does not.
    static const QRegularExpression re(QStringLiteral("^(nc|ncat|netcat|nc\\.traditional|nc\\.openbsd|socat)$"));
    return matches(image, re);
}

bool isDownloaderName(const QString& image)
{
    static const QRegularExpression re(QStringLiteral("^(curl|wget|wget2|aria2c|axel|lftp|tftp|fetch|lwp-download)$"));
    return matches(image, re);
}

bool isDecoderName(const QString& image)
{
    static const QRegularExpression re(QStringLiteral("^(base64|base32|basenc|xxd|uudecode|openssl)$"));
    return matches(image, re);
}

} // namespace tarnwick::engine
