// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace tarnwick::engine {

// What the bytes of a written file look like, from a few pieces of it: the
// start, the middle and the end (so a file encrypted only in stripes, 4 KiB
// of every 16 KiB, still shows), each judged by its entropy, and base64
// text judged by what it decodes to.
struct ContentSample {
    qint64 size = 0;
    QList<QByteArray> chunks; // the start first
    // The known format the whole file is, by its magic number and its
    // structure (not its name): "jpeg", "png", "iso-bmff" (MP4, MOV,
    // HEIC), "zip", "kdbx", "openpgp", "zstd", "gzip", "xz"; empty when it
    // is none of them.
    QString container;

    // Reads the pieces of the regular file open at `fd`.
    static ContentSample of(int fd);
    static ContentSample ofBytes(const QByteArray& bytes);

    // Whether any piece looks like ciphertext (or base64 of ciphertext).
    bool looksEncrypted() const;
    // Whether the file starts with the magic number of a compressed or
    // archive format (gzip, xz, zstd, bzip2, zip, 7z, lz4, lzip, lzop,
    // rar, compress).
    bool knownContainer() const;
};

// The format of a file of `size` bytes by its magic number and structure
// (see ContentSample::container), reading the pieces it needs through
// `read(offset, length)` (a bounded number of small reads).
QString containerFormat(qint64 size, const std::function<QByteArray(qint64 offset, qint64 length)>& read);

// Whether `text` is base64 (ignoring line breaks) whose decoded bytes look
// encrypted.
bool base64OfCiphertext(const QByteArray& text);

} // namespace tarnwick::engine
