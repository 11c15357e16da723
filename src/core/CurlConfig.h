// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::curlconfig {

// How every part of the product runs curl for an ntfy push: everything of
// the request (the URL, which carries the secret topic, the headers and the
// body) goes to curl as configuration lines on its standard input, never on
// its command line, which every local user can read. curl reads no .curlrc
// (-q, which must come first) and speaks only HTTP and HTTPS.
QStringList args(int maxTimeSecs = 8);

// A POST of `body` to `server` + "/" + `topic` (trailing slashes of the
// server and blanks around the topic dropped) with `headers` (name, value):
// the configuration text for curl's standard input. nullopt for a blank
// topic, or a server or topic holding a control character (a URL never
// holds one; refused rather than guessed). Header values lose their
// control characters (no header line of their own); the body keeps its line
// breaks and tabs through curl's escapes, other control characters become
// spaces.
std::optional<QByteArray> post(const QString& server, const QString& topic,
                               const QList<QPair<QString, QString>>& headers, const QString& body);

// A double-quoted value of curl's configuration syntax: quotes and
// backslashes escaped, line feeds and tabs as \n and \t, other control
// characters as spaces.
QByteArray quoted(const QString& value);

} // namespace tarnwick::curlconfig
