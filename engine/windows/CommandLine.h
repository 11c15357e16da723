// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::win {

// Splits a Windows command line into arguments the way the C runtime and
// CommandLineToArgvW do: the program part ends at the closing quote or at
// white space, later arguments honour quotes and the backslash rules.
QStringList splitCommandLine(const QString& commandLine);

// The text PowerShell would run from an -EncodedCommand argument (any of
// the abbreviations PowerShell takes: -e, -ec, -en, -enc, …), decoded from
// base64 UTF-16LE. nullopt when there is none or it does not decode.
std::optional<QString> encodedPowerShellCommand(const QStringList& args);

// Whether `text` holds a URL with a network scheme (http, https, ftp, or a
// UNC path through WebDAV's \\host@SSL\ form).
bool mentionsRemoteUrl(const QString& text);

// Whether a PowerShell script text downloads or runs code it fetched:
// WebClient downloads, Invoke-WebRequest/RestMethod, BITS, Invoke-Expression
// on a download.
bool isDownloadCradle(const QString& script);

// The lower-case file name of a Windows path ("C:\a\B.EXE" gives "b.exe").
QString fileNameOf(const QString& path);

// A path in one form for comparisons: lower case, backslashes, without the
// \\?\ prefix, no trailing separator.
QString normalisedPath(const QString& path);

// Whether normalised `path` lies inside normalised folder `dir`.
bool isInside(const QString& path, const QString& dir);

} // namespace tarnwick::win
