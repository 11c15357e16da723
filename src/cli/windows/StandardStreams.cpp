// SPDX-License-Identifier: MIT
#include "StandardStreams.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace tarnwick::cli {

// The C runtime opens the standard streams in text mode, which writes every
// "\n" as "\r\n".
void useBinaryStandardStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Not _isatty: it is true for every character device, the null device
// included. Only a console has a console mode.
bool standardInputIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

} // namespace tarnwick::cli
