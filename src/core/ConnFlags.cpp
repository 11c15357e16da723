// SPDX-License-Identifier: MIT
#include "ConnFlags.h"

namespace tarnwick {

bool isCallbackPort(quint16 port)
{
    // Exact match against one fixed list shared by both engines; every other port, 0 included,
    // gives false.
    switch (port) {
    case 1234: case 1337: case 4242: case 4443: case 4444: case 4445: case 5555: case 6666: case 6667:
    case 6697: case 7777: case 9001: case 12345: case 31337: case 50050: case 54321:
        return true;
    default:
        return false;
    }
}

} // namespace tarnwick
