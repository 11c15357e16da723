// SPDX-License-Identifier: MIT
// The preferences file, and the panel's own writing of it.

#include "FuzzSupport.h"
#include "UiPrefs.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeScratch(QStringLiteral("Tarnwick.ui.json"), data, size);
    const UiPrefs read = readUiPrefs(path);
    // Unreadable or not an object: dark and English; anything read is
    // written back and re-read unchanged.
    FUZZ_CHECK(writeUiPrefs(path, read));
    FUZZ_CHECK(readUiPrefs(path) == read);
    return 0;
}
