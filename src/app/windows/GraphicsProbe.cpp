// SPDX-License-Identifier: MIT
// Windows: nothing is asked here; that Direct3D can draw the panel is
// checked by the scene graph backend choice (SceneGraphBackend).
#include "GraphicsProbe.h"

namespace tarnwick {

GraphicsProbe::~GraphicsProbe() = default;

void GraphicsProbe::start(int, char**) {}

GraphicsProbe::Answer GraphicsProbe::answer(std::chrono::milliseconds)
{
    return {};
}

} // namespace tarnwick
