// SPDX-License-Identifier: MIT
#pragma once

#include "GraphicsProbe.h"
#include "UiPrefs.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// How Qt Quick draws the panel. Where the system's graphics API would draw
// through a software rasteriser anyway (Mesa's llvmpipe, softpipe or swrast:
// virtual machines, remote desktops, machines without a working driver),
// Qt Quick's own software renderer draws every screen of the panel the
// same, in a third of the memory and for less processor time. The choice
// can be forced, in this order: the environment variable TARNWICK_RENDERER
// ("software", "gpu" or "auto"), Qt's own QT_QUICK_BACKEND or
// QSG_RHI_BACKEND (then Qt decides), and "renderer" in the preferences file.
class RendererChoice {
public:
    enum class Renderer {
        system,   // the system's graphics API as Qt picks it (OpenGL, Direct3D)
        software, // Qt Quick's software renderer
    };
    struct Decision {
        Renderer renderer = Renderer::system;
        QString why; // for the log
        bool operator==(const Decision&) const = default;
    };

    // Looks up an environment variable; nullopt when it is not set.
    using Env = std::function<std::optional<QString>(const char* name)>;
    static std::optional<QString> systemEnv(const char* name);

    // The decision made by a setting, or nullopt when the machine must be
    // asked (GraphicsProbe) and fromProbe decides.
    static std::optional<Decision> forced(const Env& env, RendererPref pref);
    static Decision fromProbe(const GraphicsProbe::Answer& answer);
    // Whether an OpenGL renderer name (GL_RENDERER) is a rasteriser running
    // on the processor.
    static bool isSoftwareRasteriser(const QString& renderer);

    // Tells Qt Quick; takes effect for windows made afterwards, so it is
    // called before the first one.
    static void apply(Renderer renderer);
};

} // namespace tarnwick
