// SPDX-License-Identifier: MIT
#pragma once

namespace tarnwick::cli {

// Makes standard output and standard error carry exactly the bytes written:
// a line ends in "\n" on every system, so scripts and JSON readers see the
// same output everywhere. Called once, before anything is printed.
void useBinaryStandardStreams();

// Whether standard input is an interactive terminal someone can answer on
// (not a file, a pipe or the null device).
bool standardInputIsTerminal();

} // namespace tarnwick::cli
