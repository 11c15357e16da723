// SPDX-License-Identifier: MIT
#pragma once

#include "GuardConfig.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace tarnwick {

class ProcessRunner;

// The phone test push: one POST through curl to an ntfy server. Shared by
// every backend, since curl takes the same arguments everywhere.
namespace ntfy {

// The curl arguments for a test message to `server` and `topic` as typed
// (trailing slashes of the server and blanks around the topic dropped);
// nullopt when nothing may be sent: a blank topic, or a server text that curl
// would read as an option of its own.
std::optional<QStringList> testPushArguments(const QString& server, const QString& topic);

// True when curl exits 0 and the reply holds the "id" key of an accepted
// message. Only ntfyServer and ntfyTopic of `config` are used. `runner` must
// outlive the task.
QCoro::Task<bool> sendTestPush(ProcessRunner& runner, GuardConfig config);

} // namespace ntfy
} // namespace tarnwick
