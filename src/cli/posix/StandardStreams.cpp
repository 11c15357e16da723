// SPDX-License-Identifier: MIT
#include "StandardStreams.h"

#include <unistd.h>

namespace tarnwick::cli {

// POSIX streams never translate line ends.
void useBinaryStandardStreams() {}

bool standardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

} // namespace tarnwick::cli
