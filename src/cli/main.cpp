// SPDX-License-Identifier: MIT
#include "Cli.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwickctl"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return tarnwick::cli::Cli::run(args);
}
