// SPDX-License-Identifier: MIT
#pragma once

namespace tarnwick::scenegraph {

// Picks how Qt Quick draws, before the first window exists and after
// RendererChoice: the system's usual graphics backend when it can draw the
// panel, else Qt's software renderer. On Windows that is Direct3D 11 unless
// no device can be made or the shader compiler rejects Qt Quick's shaders
// (Wine's does: the window then stays empty). Elsewhere the choice made
// stands.
void chooseBackend();

} // namespace tarnwick::scenegraph
