// SPDX-License-Identifier: MIT
#include "RendererChoice.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tarnwick {

std::optional<QString> RendererChoice::systemEnv(const char* name)
{
    // Unset gives nullopt, while set but empty gives an empty string. Callers therefore see the
    // two apart.
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

std::optional<RendererChoice::Decision> RendererChoice::forced(const Env& env, RendererPref pref)
{
    // Precedence is TARNWICK_RENDERER, then Qt's own variables, then the preferences file. nullopt
    // leaves the choice to the probe through fromProbe().
    if (const auto set = env("TARNWICK_RENDERER")) {
        const auto chosen = rendererPrefFrom(*set);
        if (chosen == RendererPref::software)
            return Decision{Renderer::software, QStringLiteral("TARNWICK_RENDERER=software")};
        if (chosen == RendererPref::gpu)
            return Decision{Renderer::system, QStringLiteral("TARNWICK_RENDERER=gpu")};
        if (chosen == RendererPref::automatic)
            return std::nullopt; // asked for the machine's choice, whatever the file says
        // Anything else is not a choice: the next setting decides.
    }
    for (const char* qtOwn : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
        // An empty Qt variable is ignored, as if unset.
        if (const auto set = env(qtOwn); set && !set->isEmpty())
            return Decision{Renderer::system, QString::fromLatin1(qtOwn) + QStringLiteral(" is set: Qt decides")};
    }
    if (pref == RendererPref::software)
        return Decision{Renderer::software, QStringLiteral("the preferences file asks for software")};
    if (pref == RendererPref::gpu)
        return Decision{Renderer::system, QStringLiteral("the preferences file asks for the GPU")};
    return std::nullopt;
}

RendererChoice::Decision RendererChoice::fromProbe(const GraphicsProbe::Answer& answer)
{
    using Outcome = GraphicsProbe::Answer::Outcome;
    switch (answer.outcome) {
    // No probe ran, so nothing overrides the platform default.
    case Outcome::notAsked:
        return {Renderer::system, QStringLiteral("the system's default")};
    case Outcome::context:
        // A context that exists but is drawn by a software rasteriser still leads to the software
        // renderer, with the renderer name in the reason.
        if (isSoftwareRasteriser(answer.renderer))
            return {Renderer::software, answer.renderer + QStringLiteral(" rasterises on the processor")};
        return {Renderer::system, answer.renderer};
    case Outcome::noContext:
        return {Renderer::software, QStringLiteral("no OpenGL context can be made")};
    case Outcome::noAnswer:
        break;
    }
    // The probe crashed or hung in the graphics driver: the panel would too.
    return {Renderer::software, QStringLiteral("the graphics driver did not answer")};
}

bool RendererChoice::isSoftwareRasteriser(const QString& renderer)
{
    // Mesa's names: "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe",
    // "Software Rasterizer" (classic swrast).
    const QString name = renderer.toLower();
    for (const char* rasteriser : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (name.contains(QLatin1String(rasteriser)))
            return true;
    }
    return false;
}

void RendererChoice::apply(Renderer renderer)
{
    // Only software changes anything; system leaves Qt's default. Qt applies setGraphicsApi only
    // to windows created after the call.
    if (renderer == Renderer::software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace tarnwick
