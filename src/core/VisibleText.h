// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

// Text that comes from other programs (names, command lines, paths) shown as
// text: a character that would act instead of show (a control character, a
// bidirectional override or isolate, a line or paragraph separator) is
// replaced by a visible escape, so it can neither move the cursor, retitle a
// terminal, reorder what follows nor draw a second row.
namespace tarnwick::visible {

// Whether `c` acts instead of showing.
bool isActing(char32_t c);
// One line: every acting character escaped, line feeds included ("\n",
// "\r", "\t", "\e", "\x07", "\u202E").
QString line(QStringView text);
// Several lines: line feeds kept, every other acting character escaped (a
// carriage return too, so a CRLF ends a line as "\r" and a line feed).
QString lines(QStringView text);

} // namespace tarnwick::visible
