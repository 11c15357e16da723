// SPDX-License-Identifier: MIT
#pragma once

#include "rules/files/RuleFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tarnwick::engine {

// The rule files of some folders, read in folder order and, within a
// folder, by path: "*.yml" and "*.yaml", subfolders included (four levels).
// A folder is refused whole when someone other than root or `owner` could
// change what it holds: the folder, a subfolder or any folder above it
// writable by another user (a folder above may be one with the sticky bit,
// like /tmp), or owned by another user. A file is refused when it is no
// regular file (a link is not followed), is owned by another user or is
// writable by group or others. Each refusal is an error of its own; a
// folder that does not exist is no error.
struct RuleFolderLoad {
    QList<RuleFileContent> files;
    QStringList readFiles;
    QList<RuleError> refusals;
};
RuleFolderLoad loadRuleFolders(const QStringList& folders, uid_t owner);

// The same check for one file given by path (`tarnwickctl rules test`
// reads any file it is given and skips it).
RuleFileContent loadRuleFile(const QString& path);

} // namespace tarnwick::engine
