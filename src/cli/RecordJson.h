// SPDX-License-Identifier: MIT
#pragma once

#include "CliContext.h"

namespace tarnwick::cli {

// tarnwickctl's JSON shapes of the records; scripts depend on them.
Json alertJson(const Alert& a);
Json connJson(const Conn& c);
Json statsJson(const GuardStats& s);
Json quarantineJson(const QuarantineItem& q);

} // namespace tarnwick::cli
