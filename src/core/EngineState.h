// SPDX-License-Identifier: MIT
#pragma once

namespace tarnwick {

// Where the engine stands, as every part of the panel tells it: the top bar,
// the status hero and the tray tooltip.
enum class EngineState {
    notInstalled, // no engine executable where the panel looks for it
    stopped,      // installed, but no engine holds the data folder
    starting,     // a start is under way (the consent prompt may be open)
    running,      // an engine holds the data folder
};

} // namespace tarnwick
