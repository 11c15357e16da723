// SPDX-License-Identifier: MIT
#include "rules/ContentSample.h"

#include "io/HostPaths.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

constexpr qint64 kChunk = 4096;

QByteArray readAt(int fd, qint64 offset, qint64 length)
{
    QByteArray buf(length, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::pread(fd, buf.data(), size_t(buf.size()), off_t(offset));
    } while (n < 0 && errno == EINTR);
    buf.truncate(n > 0 ? n : 0);
    return buf;
}

// The offsets of the pieces of a file of `size` bytes.
QList<qint64> offsets(qint64 size)
{
    QList<qint64> out{0};
    if (size > 2 * kChunk)
        out << (size / 2 / kChunk) * kChunk;
    if (size > 3 * kChunk)
        out << size - kChunk;
    return out;
}

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
        || c == '=' || c == '-' || c == '_';
}

} // namespace

bool base64OfCiphertext(const QByteArray& text)
{
    QByteArray compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r')
            continue;
        if (!isBase64Char(c))
            return false;
        compact += c;
    }
    if (compact.size() < 256)
        return false;
    // A piece cut from the middle of a file need not start on a group of
    // four: decode from the first whole group.
    compact.truncate(compact.size() / 4 * 4);
    const auto decoded = QByteArray::fromBase64Encoding(
        compact, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    const auto url = decoded ? decoded
                             : QByteArray::fromBase64Encoding(compact, QByteArray::Base64UrlEncoding
                                                                            | QByteArray::AbortOnBase64DecodingErrors);
    return url && tarnwick::engine::looksEncrypted(*url);
}

ContentSample ContentSample::of(int fd)
{
    ContentSample s;
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.size = st.st_size;
    for (qint64 off : offsets(s.size)) {
        QByteArray c = readAt(fd, off, kChunk);
        if (!c.isEmpty())
            s.chunks << c;
    }
    return s;
}

ContentSample ContentSample::ofBytes(const QByteArray& bytes)
{
    ContentSample s;
    s.size = bytes.size();
    for (qint64 off : offsets(s.size))
        s.chunks << bytes.mid(off, kChunk);
    return s;
}

bool ContentSample::looksEncrypted() const
{
    for (const QByteArray& c : chunks) {
        if (tarnwick::engine::looksEncrypted(c) || base64OfCiphertext(c))
            return true;
    }
    return false;
}

bool ContentSample::knownContainer() const
{
    if (chunks.isEmpty())
        return false;
    const QByteArray& h = chunks.front();
    static const QList<QByteArray> magics = {
        QByteArray("\x1f\x8b", 2),                 // gzip
        QByteArray("\xfd" "7zXZ\x00", 6),          // xz
        QByteArray("\x28\xb5\x2f\xfd", 4),         // zstd
        QByteArray("BZh"),                         // bzip2
        QByteArray("PK\x03\x04", 4),               // zip
        QByteArray("PK\x05\x06", 4),               // empty zip
        QByteArray("PK\x07\x08", 4),               // spanned zip
        QByteArray("7z\xbc\xaf\x27\x1c", 6),       // 7z
        QByteArray("\x04\x22\x4d\x18", 4),         // lz4
        QByteArray("LZIP"),                        // lzip
        QByteArray("\x89LZO\x00\x0d\x0a\x1a\x0a", 9), // lzop
        QByteArray("Rar!\x1a\x07", 6),             // rar
        QByteArray("\x1f\x9d", 2),                 // compress
        QByteArray("\x5d\x00\x00", 3),             // lzma
    };
    for (const QByteArray& m : magics) {
        if (h.startsWith(m))
            return true;
    }
    return false;
}

} // namespace tarnwick::engine
