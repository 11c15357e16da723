// SPDX-License-Identifier: MIT
#pragma once

#include "io/FileId.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tarnwick::engine {

// Where secrets lie: a path pattern ("*" within one name; a leading "~/"
// for every home folder: /root and each folder of /home) and what the
// files are.
struct SecretPattern {
    QString pattern;
    QString kind;          // "password hashes", "SSH private key", …
    bool system = false;   // the system's own (not a user's in a home)
    bool operator==(const SecretPattern&) const = default;
};

// One secret file found.
struct SecretFile {
    QString path;
    FileId id;
    uid_t owner = 0;
    QString kind;
    bool system = false;
    bool operator==(const SecretFile&) const = default;
};

// The secrets looked for unless told otherwise: password and group
// hashes, SSH private keys (users' and the host's), browser login and
// cookie stores (Firefox, Chrome, Chromium) and cloud credentials (AWS,
// Google Cloud, Azure, Kubernetes, Docker).
QList<SecretPattern> defaultSecretPatterns();

// A pattern given on the command line: a path under a home ("~/…") is a
// user's secret, any other a system one.
SecretPattern secretPatternFrom(const QString& text);

// The regular files the patterns name below `rootPrefix` ("" for the
// machine), at most `limit` of them. Links are not followed, neither to a
// file nor through a folder below a home: a user's link names nothing
// that becomes a secret through it. Public keys (".pub") are no secrets.
QList<SecretFile> resolveSecretFiles(const QString& rootPrefix, const QList<SecretPattern>& patterns,
                                     int limit = 4096);

} // namespace tarnwick::engine
