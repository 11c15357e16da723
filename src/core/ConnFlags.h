// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tarnwick {

// Verdict words of the connections file, written by both engines and read by
// the panel and tarnwickctl (which also know "beacon", an older engine's word).
namespace connflag {
inline const QString ok = QStringLiteral("ok");
inline const QString shell = QStringLiteral("shell");
inline const QString tunnel = QStringLiteral("tunnel");
inline const QString callback = QStringLiteral("callback");
} // namespace connflag

// Ports that implants and handlers listen on by habit (Metasploit, Cobalt
// Strike, Sliver and IRC-style controllers, common reverse-shell examples);
// one list for both engines.
bool isCallbackPort(quint16 port);

} // namespace tarnwick
