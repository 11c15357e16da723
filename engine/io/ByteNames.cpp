// SPDX-License-Identifier: MIT
#include "io/ByteNames.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine::bytenames {

namespace {

// The range holds 128 units, one for each byte from 0x80 to 0xFF; a byte below 0x80 is always a
// valid one-byte sequence, so it never needs one.
constexpr char16_t kRawFirst = 0xDC80; // stands for the byte 0x80
constexpr char16_t kRawLast = 0xDCFF;  // stands for the byte 0xFF

bool isRaw(QChar c) { return c.unicode() >= kRawFirst && c.unicode() <= kRawLast; }

// Length of the valid UTF-8 sequence at `s[i]`, 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF
// or cut short).
int sequenceAt(QByteArrayView s, qsizetype i)
{
    const auto b = [&](qsizetype k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    int len = 0;
    // Only the second byte's bounds depend on the lead byte, because that byte alone rules out the
    // overlong forms (E0 needs A0 or more, F0 needs 90 or more), the surrogates (ED stops at 9F)
    // and code points past U+10FFFF (F4 stops at 8F).
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    // C0 and C1 could only start overlong two-byte forms, so they fall with F5–FF and the bare
    // continuation bytes 80–BF into the branch that returns 0.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end counts as invalid: for a trailing E2 82, E2 is escaped here
    // and 82 is escaped on the next step as a stray continuation.
    if (i + len > s.size())
        return 0;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (int k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    }
    return len;
}

} // namespace

QString fromBytes(QByteArrayView bytes)
{
    QString out;
    // Each byte yields at most one UTF-16 unit, because a four-byte sequence becomes two, so the
    // byte count is an upper bound for the size.
    out.reserve(bytes.size());
    qsizetype start = 0; // of the valid run not yet added
    qsizetype i = 0;
    // Valid runs are decoded by one fromUtf8 call each instead of one call for each sequence.
    auto flush = [&] {
        if (i > start)
            out += QString::fromUtf8(bytes.sliced(start, i - start));
    };
    while (i < bytes.size()) {
        const int len = sequenceAt(bytes, i);
        if (len > 0) {
            i += len;
            continue;
        }
        flush();
        // Only bytes of 0x80 or more reach this line, so the difference is 0..0x7F: 0x80 becomes
        // U+DC80 and 0xFF becomes U+DCFF.
        out += QChar(char16_t(kRawFirst + (static_cast<unsigned char>(bytes[i]) - 0x80)));
        // The next run starts after the escaped byte.
        start = ++i;
    }
    flush();
    return out;
}

QByteArray toBytes(QStringView text)
{
    if (!hasRawBytes(text))
        return text.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isRaw(text[i]))
            continue;
        // The stretch before each raw unit is encoded on its own, then the unit turns back into
        // its byte: U+DCE2 gives 0x80 + 0x62 = 0xE2.
        out += text.sliced(start, i - start).toUtf8();
        out += char(0x80 + (text[i].unicode() - kRawFirst));
        start = i + 1;
    }
    out += text.sliced(start).toUtf8();
    return out;
}

bool hasRawBytes(QStringView text)
{
    for (QChar c : text) {
        if (isRaw(c))
            return true;
    }
    return false;
}

QString shown(QStringView text)
{
    if (!hasRawBytes(text))
        return text.toString();
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (isRaw(c))
            out += QStringLiteral("\\x%1").arg(0x80 + (c.unicode() - kRawFirst), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QList<Entry> listFolder(int dirFd, qsizetype cap, bool* truncated)
{
    if (truncated)
        *truncated = false;
    QList<Entry> out;
    // The copy has its own position: the caller's descriptor is left as it was.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const QByteArrayView name(e->d_name, qsizetype(std::strlen(e->d_name)));
        if (name == "." || name == "..")
            continue;
        // The cap is checked only after the dot entries are skipped and before an entry is added,
        // so `truncated` is set only when a real entry is left over; with a cap of 0, any entry
        // sets it.
        if (out.size() >= cap) {
            if (truncated)
                *truncated = true;
            break;
        }
        unsigned char type = e->d_type;
        // Some file systems give no type in the entry; fstatat without following links then
        // reports a link as a link, and when it fails the entry stays "other".
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        Entry entry;
        entry.name = fromBytes(name);
        entry.kind = type == DT_REG ? Entry::Kind::file
                   : type == DT_DIR ? Entry::Kind::folder
                   : type == DT_LNK ? Entry::Kind::link
                                    : Entry::Kind::other;
        out << entry;
    }
    ::closedir(d);
    return out;
}

} // namespace tarnwick::engine::bytenames
