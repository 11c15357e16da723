// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

namespace tarnwick {

// One desktop notification. `token` comes back with a click on it.
struct Notification {
    enum class Urgency { low, normal, critical };
    QString title;
    QString body;
    Urgency urgency = Urgency::normal;
    quint64 token = 0;
    // A resource path of the image shown with it (the severity's); empty:
    // the product's icon.
    QString image;
};

} // namespace tarnwick
