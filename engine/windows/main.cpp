// SPDX-License-Identifier: MIT
// Tarnwick_engine.exe: `run` watches this machine until it is killed.
#include "WinEngine.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args != QStringList{QStringLiteral("run")}) {
        std::fputs("usage: Tarnwick_engine run\n", stderr);
        return 2;
    }
    win::WinEngine engine(EngineData(), win::EngineIntervals{});
    if (!engine.start()) {
        std::fputs("Tarnwick_engine: another engine watches this data folder\n", stderr);
        return 3;
    }
    return app.exec();
}
