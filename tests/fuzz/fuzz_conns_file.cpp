// SPDX-License-Identifier: MIT
// The connections file as read from disk: whatever it holds, only
// connections that leave the machine come back.

#include "Conn.h"
#include "FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeScratch(QStringLiteral("Tarnwick.conns.json"), data, size);
    const QList<Conn> conns = readConns(path);
    for (const Conn& c : conns) {
        FUZZ_CHECK(c.remotePort != 0);
        FUZZ_CHECK(c.remoteAddr != QLatin1String("0.0.0.0"));
        FUZZ_CHECK(c.state != QLatin1String("LISTEN"));
        FUZZ_CHECK(c.suspicious() == (c.flag != QLatin1String("ok")));
    }
    return 0;
}
