// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tarnwick {

// How reading one of the engine's files went, so a screen can tell "nothing
// there" from "could not read it". A file that is missing is not a problem:
// the engine may simply not have written it yet.
struct ReadStatus {
    enum class State { ok, missing, unreadable };
    State state = State::ok;
    int skipped = 0;   // entries left out because they could not be read
    QString error;     // why the file as a whole could not be read

    bool unreadable() const { return state == State::unreadable; }
    // Something the user should be told about.
    bool problem() const { return state == State::unreadable || skipped > 0; }
    bool operator==(const ReadStatus&) const = default;

    static ReadStatus failed(const QString& why) { return {State::unreadable, 0, why}; }
};

// A value read from a file together with how the reading went.
template<typename T>
struct Checked {
    T value{};
    ReadStatus status;
    bool operator==(const Checked&) const = default;
};

} // namespace tarnwick
