// SPDX-License-Identifier: MIT
#pragma once

// The core's enumerations under names QML can use (Severity.Critical,
// Source.Network), so screens never compare against bare numbers. The
// values are the core's positions.

#include "Alert.h"
#include "EngineState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tarnwick::qml {

namespace severity {
Q_NAMESPACE
QML_NAMED_ELEMENT(Severity)
enum Value {
    Info = int(tarnwick::Severity::info),
    Low = int(tarnwick::Severity::low),
    Medium = int(tarnwick::Severity::medium),
    High = int(tarnwick::Severity::high),
    Critical = int(tarnwick::Severity::critical),
    None = -1, // no finding
};
Q_ENUM_NS(Value)
} // namespace severity

namespace source {
Q_NAMESPACE
QML_NAMED_ELEMENT(Source)
enum Value {
    Network = int(tarnwick::Source::network),
    Process = int(tarnwick::Source::process),
    Persistence = int(tarnwick::Source::persistence),
    Files = int(tarnwick::Source::files),
    Dns = int(tarnwick::Source::dns),
    System = int(tarnwick::Source::system),
    Any = -1, // no filter: every source
};
Q_ENUM_NS(Value)
} // namespace source

namespace engine {
Q_NAMESPACE
QML_NAMED_ELEMENT(EngineState)
enum Value {
    NotInstalled = int(tarnwick::EngineState::notInstalled),
    Stopped = int(tarnwick::EngineState::stopped),
    Starting = int(tarnwick::EngineState::starting),
    Running = int(tarnwick::EngineState::running),
};
Q_ENUM_NS(Value)
} // namespace engine

} // namespace tarnwick::qml
