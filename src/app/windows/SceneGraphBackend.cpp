// SPDX-License-Identifier: MIT
// Windows: Direct3D 11 unless it cannot draw. Qt Quick compiles the HLSL of
// its own shaders when it first draws; a compiler that rejects them leaves
// every item undrawn with no error the application sees, so the same
// compilation is tried here first, on Qt Quick's flat-colour shaders.
#include "SceneGraphBackend.h"

#include <QFile>
#include <QQuickWindow>
#include <QtGui/private/qshader_p.h>

#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>

#include <utility>

namespace tarnwick::scenegraph {

namespace {

template <typename T>
void release(T*& com)
{
    if (com)
        com->Release();
    com = nullptr;
}

bool createsDevice()
{
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const HRESULT result = ::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                               D3D11_SDK_VERSION, &device, nullptr, &context);
    release(context);
    release(device);
    return SUCCEEDED(result);
}

bool compilesQtQuickShaders()
{
    // The compiler Qt loads, by the same name.
    const HMODULE library = ::LoadLibraryW(L"d3dcompiler_47.dll");
    if (!library)
        return false;
    const auto compile = reinterpret_cast<pD3DCompile>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library, "D3DCompile")));
    bool compiles = compile != nullptr;
    const std::pair<const char*, const char*> shaders[] = {
        {":/qt-project.org/scenegraph/shaders_ng/flatcolor.vert.qsb", "vs_5_0"},
        {":/qt-project.org/scenegraph/shaders_ng/flatcolor.frag.qsb", "ps_5_0"},
    };
    for (const auto& [resource, target] : shaders) {
        if (!compiles)
            break;
        QFile file(QString::fromLatin1(resource));
        if (!file.open(QIODevice::ReadOnly))
            break; // not where this Qt keeps them: nothing to judge by
        const QShader shader = QShader::fromSerialized(file.readAll());
        if (!shader.shader(QShaderKey(QShader::DxbcShader, QShaderVersion(50))).shader().isEmpty())
            continue; // compiled when Qt was built: nothing is compiled at run time
        const QShaderCode hlsl = shader.shader(QShaderKey(QShader::HlslShader, QShaderVersion(50)));
        if (hlsl.shader().isEmpty())
            continue;
        ID3DBlob* bytecode = nullptr;
        ID3DBlob* errors = nullptr;
        const HRESULT result = compile(hlsl.shader().constData(), static_cast<SIZE_T>(hlsl.shader().size()), nullptr,
                                       nullptr, nullptr, hlsl.entryPoint().constData(), target, 0, 0, &bytecode,
                                       &errors);
        release(errors);
        release(bytecode);
        compiles = SUCCEEDED(result);
    }
    ::FreeLibrary(library);
    return compiles;
}

} // namespace

void chooseBackend()
{
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::Direct3D11)
        return; // chosen otherwise already
    if (!createsDevice() || !compilesQtQuickShaders())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace tarnwick::scenegraph
