// SPDX-License-Identifier: MIT
#pragma once

#include "GuardConfig.h"
#include "ReadStatus.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// One change to the configuration, made on the configuration as the file
// holds it at the moment of saving, so that what another program (or
// another panel) wrote in the meantime is kept.
using ConfigEdit = std::function<GuardConfig(const GuardConfig& current)>;

// The outcome of saving one change.
struct ConfigChange {
    bool ok = false;
    GuardConfig saved;   // what the file holds now (on success)
    ReadStatus before;   // how the file read just before the change
    QString keptCopy;    // the copy of an unreadable file made before writing
    QString error;       // why nothing was written

    // Re-reads the file at `path`, applies `edit` and writes the result. A
    // file that exists but cannot be read or parsed is first copied byte for
    // byte beside itself (keepUnreadableCopy) and the change is made on the
    // defaults; when no copy can be made nothing is written.
    static ConfigChange save(const QString& path, const ConfigEdit& edit, const QDateTime& now);
};

// Copies the file at `path` byte for byte to "<path>.unreadable-<UTC time>"
// (a number is added when that name is taken), never over another file and
// never through a link. The copy's path, or nullopt with `error` set.
std::optional<QString> keepUnreadableCopy(const QString& path, const QDateTime& now, QString* error);

} // namespace tarnwick
