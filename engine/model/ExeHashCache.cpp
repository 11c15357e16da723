// SPDX-License-Identifier: MIT
#include "model/ExeHashCache.h"

#include "io/SafeFiles.h"

#include <QCryptographicHash>

#include <sys/stat.h>

namespace tarnwick::engine {

std::optional<QByteArray> ExeHashCache::hashOf(int fd)
{
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > m_maxBytes)
        return std::nullopt;
    // Any write to the file moves its ctime, so a program rewritten in place gets a new key and is
    // hashed again; its owner can set mtime back, but not ctime.
    const Key key{FileId::of(st), st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    if (const QByteArray* known = m_hashes.find(key))
        return *known;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 total = 0;
    // The running total checks the limit again during the read, for a file that grew after the
    // fstat; nothing is cached unless the whole read succeeds.
    if (!safefiles::readChunks(fd, [&](QByteArrayView chunk) {
            sha.addData(chunk);
            total += chunk.size();
            return total <= m_maxBytes;
        }))
        return std::nullopt;
    const QByteArray h = sha.result();
    m_hashes.insert(key, h);
    return h;
}

} // namespace tarnwick::engine
