// SPDX-License-Identifier: MIT
#include "ExeHashCache.h"

#include <QCryptographicHash>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

// Hashes the whole file with SHA-256, reading through pread so the descriptor's own offset is not
// moved. The key holds device and inode, size, and modification and change times in nanoseconds,
// so any rewrite or chmod misses the cache. A full cache is emptied entirely before the new entry
// goes in.
std::optional<QByteArray> ExeHashCache::hashOf(int fd)
{
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > m_maxBytes)
        return std::nullopt;
    const Key key{FileId::of(st), st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    if (const auto it = m_hashes.constFind(key); it != m_hashes.constEnd())
        return *it;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    char buf[65536];
    off_t off = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        sha.addData(QByteArrayView(buf, n));
        off += n;
        // A file that grows past m_maxBytes while it is read gives no hash, just as one already
        // too large does.
        if (off > m_maxBytes)
            return std::nullopt;
    }
    if (m_hashes.size() >= m_capacity)
        m_hashes.clear();
    const QByteArray h = sha.result();
    m_hashes.insert(key, h);
    return h;
}

} // namespace tarnwick::engine
