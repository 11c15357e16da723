// SPDX-License-Identifier: MIT
#include "Cli.h"
#include "StandardStreams.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    // Called before the application object exists and before anything can be printed, as the
    // stream setup requires.
    tarnwick::cli::useBinaryStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwickctl"));
    QStringList args = QCoreApplication::arguments();
    // The program name is removed so Cli::run sees only the command words and their arguments.
    args.removeFirst();
    return tarnwick::cli::Cli::run(args);
}
