// SPDX-License-Identifier: MIT
#pragma once

#include "rules/Finding.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace tarnwick::engine {

// Which account file a change is in.
enum class AccountFile { passwd, shadow, group };

// The account file of a path by its name ("passwd", "shadow", "group"),
// nullopt for any other.
std::optional<AccountFile> accountFileOf(const QString& path);

// The finding for a change of an account file, judged by what it grants,
// account by account (a changed line is the same account, not a new one):
// - passwd: an account that has uid 0 now and had not (critical); one whose
//   group became 0 (high); a new account with a login shell (medium);
// - group: a new member of a gid-0 group, or a new group with gid 0 (high);
// - shadow: an existing account whose password goes from locked or empty
//   to a usable one (high).
// nullopt when the change grants none of these.
std::optional<Finding> accountsFinding(AccountFile file, const QString& path, const QByteArray& before,
                                       const QByteArray& after);

} // namespace tarnwick::engine
