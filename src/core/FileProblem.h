// SPDX-License-Identifier: MIT
#pragma once

// Short English reasons for a file the core could not use, for the banner of
// the panel and the messages of tarnwickctl.

#include <QString>

#include <string_view>

namespace tarnwick::problem {

// Why the whole-file reader refused `path` ("no permission to read it",
// "not a regular file", "larger than 16 MiB"); empty when it looks readable.
QString whyUnreadable(const QString& path, qint64 cap);

// Where and why `text` is not valid JSON ("not valid JSON at line 3,
// column 1: the file ends too early", "nested deeper than 64 levels");
// empty when it parses.
QString jsonError(std::string_view text);

} // namespace tarnwick::problem
