// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tarnwick::engine {

// Name classes of programs. A name may make a process look more suspicious,
// never less: trust comes from the executable file (ExeCatalog). The
// catalogue also uses them to tell the role of a file in a program folder.
bool isShellName(const QString& image);
bool isInterpreterName(const QString& image);
bool isNetcatName(const QString& image);
bool isDownloaderName(const QString& image);
bool isDecoderName(const QString& image);

} // namespace tarnwick::engine
