// SPDX-License-Identifier: MIT
#pragma once

#include "GuardConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace tarnwick {

class ProcessRunner;

// The phone test push: one POST through curl to an ntfy server. Shared by
// every backend, since curl takes the same arguments everywhere.
namespace ntfy {

// One run of curl: its arguments, and the configuration it reads from its
// standard input ("--config -"), which holds the URL, the headers and the
// body (curlconfig). The topic is a secret (anyone
// who knows it can read the user's alerts), so it never stands on the
// command line, which every local user can read in /proc.
struct Request {
    QStringList args;
    QByteArray input;
};

// The request for a test message to `server` and `topic` as typed (trailing
// slashes of the server and blanks around the topic dropped); nullopt when
// nothing may be sent: a blank topic, or a server or topic holding a control
// character (a URL never holds one).
std::optional<Request> testPushRequest(const QString& server, const QString& topic);

// True when curl exits 0 and the reply holds the "id" key of an accepted
// message. Only ntfyServer and ntfyTopic of `config` are used. `curl` is the
// program to run (a full path where the backend knows it). `runner` must
// outlive the task.
QCoro::Task<bool> sendTestPush(ProcessRunner& runner, GuardConfig config, QString curl = QStringLiteral("curl"));

} // namespace ntfy
} // namespace tarnwick
