// SPDX-License-Identifier: MIT
#include "rules/ContentSample.h"

#include "io/HostPaths.h"

#include <algorithm>
#include <cerrno>
#include <optional>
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

quint32 be32(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8
        | quint32(quint8(b[at + 3]));
}

quint16 le16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 le32(const QByteArray& b, qsizetype at)
{
    return quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16;
}

using Reader = std::function<QByteArray(qint64, qint64)>;

// JPEG: start of image, a chain of marker segments each with its length up
// to the start of the scan (as far as the first piece reaches), and the end
// of image at the end (trailing zero padding allowed).
bool isJpeg(qint64 size, const QByteArray& head, const QByteArray& tail)
{
    if (size < 64 || !head.startsWith(QByteArray("\xff\xd8\xff", 3)))
        return false;
    qsizetype at = 2;
    int segments = 0;
    while (at + 4 <= head.size()) {
        if (quint8(head[at]) != 0xff)
            return false;
        const quint8 marker = quint8(head[at + 1]);
        if (marker < 0xc0 || marker == 0xd8 || marker == 0xd9 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0xff)
            return false;
        const int length = quint8(head[at + 2]) << 8 | quint8(head[at + 3]);
        if (length < 2)
            return false;
        ++segments;
        if (marker == 0xda)
            break;
        at += 2 + length;
    }
    if (segments == 0)
        return false;
    QByteArray end = tail;
    while (end.endsWith('\0'))
        end.chop(1);
    return end.endsWith(QByteArray("\xff\xd9", 2));
}

// PNG: its signature, the header chunk first, the end chunk last.
bool isPng(qint64 size, const QByteArray& head, const QByteArray& tail)
{
    static const QByteArray sig("\x89PNG\r\n\x1a\n", 8);
    static const QByteArray iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return size >= 57 && head.startsWith(sig) && head.mid(8, 8) == QByteArray("\0\0\0\x0dIHDR", 8) && tail.endsWith(iend);
}

// ISO base media (MP4, MOV, HEIC, M4A): top-level boxes, the first a
// file-type box, each named by four printable characters, that cover the
// file exactly.
bool isIsoBmff(qint64 size, const QByteArray& head, const Reader& read)
{
    if (size < 16 || head.size() < 16 || head.mid(4, 4) != "ftyp")
        return false;
    qint64 at = 0;
    for (int boxes = 0; boxes < 4096; ++boxes) {
        if (at == size)
            return boxes >= 2;
        const QByteArray h = read(at, 16);
        if (h.size() < 8)
            return false;
        for (int i = 4; i < 8; ++i) {
            if (quint8(h[i]) < 0x20 || quint8(h[i]) > 0x7e)
                return false;
        }
        qint64 box = be32(h, 0);
        if (box == 1) {
            if (h.size() < 16)
                return false;
            box = qint64(quint64(be32(h, 8)) << 32 | be32(h, 12));
        } else if (box == 0) {
            box = size - at; // to the end of the file
        }
        if (box < 8 || box > size - at)
            return false;
        at += box;
    }
    return false;
}

// ZIP (and what is built on it: office documents, jars): a local file
// header first, and an end-of-central-directory record near the end whose
// directory ends where the record begins.
bool isZip(qint64 size, const QByteArray& head, const Reader& read)
{
    if (size < 22 || !head.startsWith(QByteArray("PK\x03\x04", 4)))
        return false;
    const qint64 span = std::min<qint64>(size, 22 + 65535);
    const QByteArray end = read(size - span, span);
    const qsizetype at = end.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (at < 0 || at + 22 > end.size())
        return false;
    const qint64 record = size - span + at;
    const quint32 dirSize = le32(end, at + 12);
    const quint32 dirOffset = le32(end, at + 16);
    if (dirOffset == 0xffffffffu || dirSize == 0xffffffffu)
        return end.contains(QByteArray("PK\x06\x06", 4)); // ZIP64: its own record says where
    if (qint64(dirOffset) + dirSize != record)
        return false;
    return read(dirOffset, 4) == QByteArray("PK\x01\x02", 4) || dirSize == 0;
}

// KeePass 2: both signatures, a version it has had, then header fields
// (type, length, value) up to the end-of-header field.
bool isKdbx(const QByteArray& head)
{
    if (head.size() < 12 || !head.startsWith(QByteArray("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5", 8)))
        return false;
    const quint16 major = le16(head, 10);
    if (major != 3 && major != 4)
        return false;
    const int lengthBytes = major == 4 ? 4 : 2;
    qsizetype at = 12;
    for (int fields = 0; fields < 64 && at + 1 + lengthBytes <= head.size(); ++fields) {
        const quint8 id = quint8(head[at]);
        const quint32 length = lengthBytes == 4 ? le32(head, at + 1) : le16(head, at + 1);
        if (id > 11 || length > quint32(head.size()))
            return false;
        if (id == 0)
            return at + 1 + lengthBytes + qsizetype(length) <= head.size();
        at += 1 + lengthBytes + qsizetype(length);
    }
    return false;
}

// An OpenPGP packet header at `at`: its tag and where its body starts and
// ends (-1 for a body given in partial lengths, which runs on).
struct PgpPacket {
    int tag = -1;
    qsizetype body = 0;
    qint64 length = -1;
};

std::optional<PgpPacket> pgpPacket(const QByteArray& b, qsizetype at)
{
    if (at >= b.size() || !(quint8(b[at]) & 0x80))
        return std::nullopt;
    const quint8 first = quint8(b[at]);
    PgpPacket p;
    if (first & 0x40) { // new format
        p.tag = first & 0x3f;
        if (at + 2 > b.size())
            return std::nullopt;
        const quint8 l = quint8(b[at + 1]);
        if (l < 192) {
            p.body = at + 2;
            p.length = l;
        } else if (l < 224) {
            if (at + 3 > b.size())
                return std::nullopt;
            p.body = at + 3;
            p.length = ((l - 192) << 8) + quint8(b[at + 2]) + 192;
        } else if (l == 255) {
            if (at + 6 > b.size())
                return std::nullopt;
            p.body = at + 6;
            p.length = be32(b, at + 2);
        } else {
            p.body = at + 2;
            p.length = -1;
        }
    } else { // old format
        p.tag = (first >> 2) & 0x0f;
        const int type = first & 3;
        const int n = type == 0 ? 1 : type == 1 ? 2 : type == 2 ? 4 : 0;
        if (at + 1 + n > b.size())
            return std::nullopt;
        p.body = at + 1 + n;
        p.length = -1;
        if (n == 1)
            p.length = quint8(b[at + 1]);
        else if (n == 2)
            p.length = quint8(b[at + 1]) << 8 | quint8(b[at + 2]);
        else if (n == 4)
            p.length = be32(b, at + 1);
    }
    return p;
}

// OpenPGP: an encrypted message (session key packets, symmetric ones with
// a version and cipher the standard names, then the encrypted data), or a
// compressed or literal one.
bool isOpenPgp(qint64 size, const QByteArray& head)
{
    qsizetype at = 0;
    for (int packets = 0; packets < 16; ++packets) {
        const auto p = pgpPacket(head, at);
        if (!p || p->body >= head.size())
            return false;
        const quint8 version = quint8(head[p->body]);
        switch (p->tag) {
        case 1: // public-key encrypted session key
            if (version != 3 && version != 6)
                return false;
            break;
        case 3: { // symmetric-key encrypted session key
            if (version != 4 && version != 5 && version != 6)
                return false;
            if (version == 4 && (p->body + 1 >= head.size() || quint8(head[p->body + 1]) == 0 || quint8(head[p->body + 1]) > 13))
                return false;
            break;
        }
        case 18: // integrity-protected encrypted data
            return packets > 0 && (version == 1 || version == 2);
        case 20: // AEAD encrypted data
            return packets > 0 && version == 1;
        case 9: // encrypted data, old style
            return packets > 0;
        case 8: // compressed
            return packets == 0 && version <= 3;
        case 11: // literal
            return packets == 0 && (version == 'b' || version == 't' || version == 'u' || version == 'm');
        default:
            return false;
        }
        if (p->length < 0 || p->body + p->length > size)
            return false;
        at = p->body + qsizetype(p->length);
    }
    return false;
}

// Zstandard: a frame's magic, a frame header whose reserved bit is clear,
// and a first block of a type that exists.
bool isZstd(const QByteArray& head)
{
    if (head.size() < 8 || !head.startsWith(QByteArray("\x28\xb5\x2f\xfd", 4)))
        return false;
    const quint8 fhd = quint8(head[4]);
    if (fhd & 0x08)
        return false;
    const bool single = fhd & 0x20;
    const int fcsFlag = fhd >> 6;
    const int dictBytes = (fhd & 3) == 3 ? 4 : (fhd & 3);
    const int fcsBytes = fcsFlag == 0 ? (single ? 1 : 0) : fcsFlag == 1 ? 2 : fcsFlag == 2 ? 4 : 8;
    const qsizetype block = 5 + (single ? 0 : 1) + dictBytes + fcsBytes;
    if (block + 3 > head.size())
        return false;
    const int type = (quint8(head[block]) >> 1) & 3;
    return type != 3;
}

bool isGzip(const QByteArray& head)
{
    return head.size() >= 18 && head.startsWith(QByteArray("\x1f\x8b\x08", 3)) && !(quint8(head[3]) & 0xe0);
}

bool isXz(qint64 size, const QByteArray& head, const QByteArray& tail)
{
    return size >= 32 && head.startsWith(QByteArray("\xfd" "7zXZ\x00\x00", 7)) && quint8(head[7]) <= 0x0f
        && tail.endsWith("YZ");
}

} // namespace

QString containerFormat(qint64 size, const Reader& read)
{
    if (size <= 0)
        return {};
    const QByteArray head = read(0, kChunk);
    const QByteArray tail = size > kChunk ? read(size - std::min<qint64>(size, 64), 64) : head;
    if (isJpeg(size, head, tail))
        return QStringLiteral("jpeg");
    if (isPng(size, head, tail))
        return QStringLiteral("png");
    if (isIsoBmff(size, head, read))
        return QStringLiteral("iso-bmff");
    if (isZip(size, head, read))
        return QStringLiteral("zip");
    if (isKdbx(head))
        return QStringLiteral("kdbx");
    if (isOpenPgp(size, head))
        return QStringLiteral("openpgp");
    if (isZstd(head))
        return QStringLiteral("zstd");
    if (isGzip(head))
        return QStringLiteral("gzip");
    if (isXz(size, head, tail))
        return QStringLiteral("xz");
    return {};
}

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
    s.container = containerFormat(s.size, [fd](qint64 off, qint64 len) { return readAt(fd, off, len); });
    return s;
}

ContentSample ContentSample::ofBytes(const QByteArray& bytes)
{
    ContentSample s;
    s.size = bytes.size();
    for (qint64 off : offsets(s.size))
        s.chunks << bytes.mid(off, kChunk);
    s.container = containerFormat(s.size, [&bytes](qint64 off, qint64 len) { return bytes.mid(off, len); });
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
