// SPDX-License-Identifier: MIT
// Linux: OpenGL draws everywhere the panel runs; where only Mesa's software
// rasteriser would draw it, RendererChoice has already chosen Qt Quick's
// software renderer. Nothing is left to check here.
#include "SceneGraphBackend.h"

namespace tarnwick::scenegraph {

void chooseBackend() {}

} // namespace tarnwick::scenegraph
