// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <optional>

namespace tarnwick::engine {

// Linux's terminal character devices by number: the pseudo-terminal slaves
// (/dev/pts/N: majors 136 to 143, 256 minors each), the virtual consoles and
// serial lines (major 4), /dev/tty and /dev/console (major 5, minors 0 and
// 1). Every place that tells a terminal by its device asks here.
namespace terminaldevice {

inline constexpr quint32 kPtsFirstMajor = 136;
inline constexpr quint32 kPtsMajors = 8;
inline constexpr quint32 kMinorsPerMajor = 256;

constexpr bool isTerminal(quint32 major, quint32 minor)
{
    return (major >= kPtsFirstMajor && major < kPtsFirstMajor + kPtsMajors) || major == 4 || (major == 5 && minor <= 1);
}

// N of /dev/pts/N for a pseudo-terminal slave's device; nullopt for any
// other device.
constexpr std::optional<int> ptsIndex(quint32 major, quint32 minor)
{
    if (major < kPtsFirstMajor || major >= kPtsFirstMajor + kPtsMajors || minor >= kMinorsPerMajor)
        return std::nullopt;
    return int((major - kPtsFirstMajor) * kMinorsPerMajor + minor);
}

struct DeviceNumber {
    quint32 major = 0;
    quint32 minor = 0;
};

// The device of /dev/pts/`index` (0 to 2047).
constexpr DeviceNumber ptsDevice(int index)
{
    return {kPtsFirstMajor + quint32(index) / kMinorsPerMajor, quint32(index) % kMinorsPerMajor};
}

} // namespace terminaldevice
} // namespace tarnwick::engine
