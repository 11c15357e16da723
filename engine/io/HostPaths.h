// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::engine {

// Helpers of the file-watching sentinels. Every system path they watch is
// taken below a root prefix ("" for the machine itself), so that tests and
// measurements can build a disposable tree instead of touching /etc.

// `absPath` ("/etc/crontab") below `root` ("/tmp/x" gives "/tmp/x/etc/crontab").
QString underRoot(const QString& root, const QString& absPath);
// The users' home folders below `root`: its "/root" and every folder in
// "/home", those that exist.
QStringList userHomes(const QString& root);
// Whether `path` is `base` or inside it (both clean absolute paths).
bool pathWithin(const QString& path, const QString& base);

// Target of a symbolic link (its folders reached without untrusted links),
// or empty.
QString linkTarget(const QString& path);

// Shannon entropy of the bytes, in bits per byte.
double byteEntropy(const QByteArray& bytes);
// Whether the bytes look encrypted or random: their entropy is close to the
// most a sample of that size can show. Samples under 64 bytes never do.
bool looksEncrypted(const QByteArray& sample);

} // namespace tarnwick::engine
