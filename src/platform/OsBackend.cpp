// SPDX-License-Identifier: MIT
#include "OsBackend.h"

#include <QCoreApplication>

namespace tarnwick {

QString OsBackend::autoStartProgram() const
{
    return m_autoStartProgram.value_or(QCoreApplication::applicationFilePath());
}

} // namespace tarnwick
