// SPDX-License-Identifier: MIT
#include "io/HostPaths.h"

#include "io/SafeFiles.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

QString underRoot(const QString& root, const QString& absPath)
{
    if (root.isEmpty() || root == QLatin1String("/"))
        return absPath;
    QString r = root;
    // Trailing slashes are dropped so the paths join with a single slash: "/mnt/sys/" and "/etc"
    // give "/mnt/sys/etc".
    while (r.size() > 1 && r.endsWith(QLatin1Char('/')))
        r.chop(1);
    return r + absPath;
}

QStringList userHomes(const QString& root)
{
    QStringList out;
    const QString rootHome = underRoot(root, QStringLiteral("/root"));
    // isDir follows links, so a link to a folder is excluded by the second check.
    if (QFileInfo(rootHome).isDir() && !QFileInfo(rootHome).isSymLink())
        out << rootHome;
    const QDir home(underRoot(root, QStringLiteral("/home")));
    // Hidden also lists folders whose names start with a dot, sorted by name; links to folders
    // appear as folders and are dropped.
    for (const QFileInfo& fi : home.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (!fi.isSymLink())
            out << fi.absoluteFilePath();
    }
    return out;
}

bool pathWithin(const QString& path, const QString& base)
{
    if (path == base)
        return true;
    // The added separator keeps "/home/anna" out of "/home/ann"; neither path is normalised, so
    // ".." is compared literally.
    const QString b = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return path.startsWith(b);
}

QString linkTarget(const QString& path)
{
    const auto parts = safefiles::splitPath(path);
    const UniqueFd dir = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    if (!dir)
        return {};
    char buf[4096];
    // At most 4095 bytes of the target are read, with no NUL added; the target comes back as
    // stored, not resolved, and anything that is not a readable link gives empty text.
    const ssize_t n = ::readlinkat(dir.get(), parts.leaf.constData(), buf, sizeof buf - 1);
    return n > 0 ? QFile::decodeName(QByteArray(buf, int(n))) : QString();
}

double byteEntropy(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return 0.0;
    std::array<qint64, 256> counts{};
    for (char c : bytes)
        ++counts[static_cast<unsigned char>(c)];
    const double n = double(bytes.size());
    // Shannon entropy in bits per byte, from 0 to 8: "abab" has two values with p = 0.5 each and
    // gives 1 bit.
    double h = 0.0;
    for (qint64 c : counts) {
        if (c > 0) {
            const double p = double(c) / n;
            h -= p * std::log2(p);
        }
    }
    return h;
}

bool looksEncrypted(const QByteArray& sample)
{
    if (sample.size() < 64)
        return false;
    // A random sample of n bytes cannot show more than log2(min(n, 256))
    // bits per byte, and shows a little less for small n because values
    // repeat. Text, code and object files stay far below 85 % of it.
    const double most = std::log2(std::min<double>(double(sample.size()), 256.0));
    // For 64 bytes the bound is log2(64) = 6 and the threshold 5.1 bits; from 256 bytes on, the
    // bound is 8 and the threshold 6.8.
    return byteEntropy(sample) >= 0.85 * most;
}

} // namespace tarnwick::engine
