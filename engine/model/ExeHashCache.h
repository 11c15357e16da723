// SPDX-License-Identifier: MIT
#pragma once

#include "io/RecentMap.h"
#include "io/FileId.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace tarnwick::engine {

// SHA-256 of executables, remembered by device, inode, size and change time,
// so a program is read once however often it runs, and read again when it
// is rewritten in place. Holds at most `capacity` entries, the oldest
// going first (hashing again is only slower, never wrong).
class ExeHashCache {
public:
    explicit ExeHashCache(qsizetype capacity = 1024, qint64 maxBytes = 256LL * 1024 * 1024)
        : m_maxBytes(maxBytes), m_hashes(capacity)
    {
    }

    // The hash of the regular file open at `fd`; nullopt when it is not one,
    // is larger than the limit or cannot be read.
    std::optional<QByteArray> hashOf(int fd);
    qsizetype size() const { return m_hashes.size(); }

private:
    struct Key {
        FileId id;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed) noexcept
    {
        return qHashMulti(seed, k.id, k.size, k.mtimeNs, k.ctimeNs);
    }

    qint64 m_maxBytes;
    RecentMap<Key, QByteArray> m_hashes;
};

} // namespace tarnwick::engine
