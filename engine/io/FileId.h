// SPDX-License-Identifier: MIT
#pragma once

#include <QHashFunctions>
#include <QtGlobal>

#include <sys/stat.h>

namespace tarnwick::engine {

// A file as the kernel knows it: device and inode. Two names with the same
// id are the same file; a copy, however alike, is another.
struct FileId {
    quint64 dev = 0;
    quint64 ino = 0;

    bool valid() const { return ino != 0; }
    bool operator==(const FileId&) const = default;
    static FileId of(const struct stat& st) { return {quint64(st.st_dev), quint64(st.st_ino)}; }
};

inline size_t qHash(const FileId& id, size_t seed = 0) noexcept
{
    return qHashMulti(seed, id.dev, id.ino);
}

} // namespace tarnwick::engine
