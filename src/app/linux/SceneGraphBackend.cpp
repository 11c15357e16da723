// SPDX-License-Identifier: MIT
// Linux: OpenGL, with Mesa's software rasteriser where there is no GPU, draws
// everywhere the panel runs; Qt's own choice stands.
#include "SceneGraphBackend.h"

namespace tarnwick::scenegraph {

void chooseBackend() {}

} // namespace tarnwick::scenegraph
