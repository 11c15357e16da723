// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

namespace tarnwick::win {

// The engine as a Windows service named TarnwickEngine: installed to start
// automatically at boot as LocalSystem, with its command line
// "<engine> service", and restarted by the service manager when it ends
// unexpectedly.
namespace service {

inline const QString name = QStringLiteral("TarnwickEngine");

// Creates the service, or brings an existing one up to date. False (with a
// reason) when the service manager refuses.
bool install(const QString& engineExe, QString* error);
// Stops and deletes the service; true when it is gone.
bool uninstall(QString* error);

// Connects to the service manager from a started service: reports the
// service running and calls `stop` (from another thread) when the manager
// asks it to stop. Returns once `finished` was called; false when the
// program was not started by the service manager.
bool runDispatcher(std::function<void()> stop);
// Tells the service manager the service has stopped.
void finished(int exitCode);

} // namespace service

} // namespace tarnwick::win
