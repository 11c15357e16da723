// SPDX-License-Identifier: MIT
// Windows: the system's default (Direct3D) stands; nothing is asked.
#include "GraphicsProbe.h"

namespace tarnwick {

GraphicsProbe::~GraphicsProbe() = default;

void GraphicsProbe::start(int, char**) {}

GraphicsProbe::Answer GraphicsProbe::answer(std::chrono::milliseconds)
{
    return {};
}

} // namespace tarnwick
