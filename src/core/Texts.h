// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick::texts {

// The panel's English and Turkish texts. `turkish` picks the table; a key
// missing there falls back to English, then to the key itself. Keys are
// case-sensitive. "phone_alerts" ends in the push server's host name in
// parentheses, taken from `pushServer` (a base URL).
QString lookup(const QString& key, bool turkish, const QString& pushServer = {});

// Every key, in table order (the same for both languages).
QStringList keys();

} // namespace tarnwick::texts
