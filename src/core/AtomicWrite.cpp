// SPDX-License-Identifier: MIT
#include "AtomicWrite.h"

#include "PlatformFiles.h"

namespace tarnwick {

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    // An empty path fails at once, before replaceFile is ever called.
    if (path.isEmpty())
        return false;
    return platformfiles::replaceFile(path, bytes);
}

} // namespace tarnwick
