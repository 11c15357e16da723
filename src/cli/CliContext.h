// SPDX-License-Identifier: MIT
#pragma once

#include "EngineData.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace tarnwick::cli {

using Json = nlohmann::ordered_json;

// What every command gets: the data folder, the output mode and the streams.
struct CliContext {
    EngineData data;
    bool json = false;        // --json: one JSON document on standard output
    QString commandName;      // as typed, for messages ("config set")

    // Standard output, UTF-8.
    void print(const QString& text) const;
    // One JSON document and a line feed on standard output.
    void printJson(const Json& document) const;
    // "tarnwickctl: <message>" on standard error.
    void error(const QString& message) const;

    // Exit codes.
    static constexpr int kDone = 0;
    static constexpr int kFailed = 1;
    static constexpr int kUsage = 2;

    // Prints "<command>: <message>" and a hint to the help, answers kUsage.
    int usage(const QString& message) const;
};

} // namespace tarnwick::cli
