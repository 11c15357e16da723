// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

// File names are bytes: the kernel takes any byte but '/' and NUL, and a
// name that is not valid UTF-8 is as good a place for a sudoers drop-in as
// any other. Text made with QFile::decodeName turns each such byte into
// U+FFFD and can no longer be opened; here each byte that is not part of a
// valid UTF-8 sequence becomes the lone surrogate U+DC80 + (byte - 0x80),
// which no valid UTF-8 name can contain, so the text goes back to exactly
// the same bytes and two different names never share a text.
namespace tarnwick::engine::bytenames {

// The text of a name or path as the kernel gave it.
QString fromBytes(QByteArrayView bytes);
// The bytes that text stands for (the inverse of fromBytes).
QByteArray toBytes(QStringView text);
// Whether the text stands for bytes that are not valid UTF-8.
bool hasRawBytes(QStringView text);
// The text for people: each byte that was not valid UTF-8 as "\xNN".
QString shown(QStringView text);

// One entry of a folder listing.
struct Entry {
    enum class Kind { file, folder, link, other };
    QString name; // through fromBytes
    Kind kind = Kind::other;
};
// The entries of the open folder `dirFd` (not "." and ".."), read with
// readdir on a duplicate of it; at most `cap` entries, `truncated` says
// when more were left. Empty when the folder cannot be read.
QList<Entry> listFolder(int dirFd, qsizetype cap = 65536, bool* truncated = nullptr);

} // namespace tarnwick::engine::bytenames
