#pragma once

#include <QtGlobal>

// How old the oldest waiting mail may be before a monitoring check hears of it: a blip of the
// relay passes unnoticed, a stall does not.
struct AlarmThresholds {
    qint64 warningSeconds = 15 * 60;
    qint64 criticalSeconds = 60 * 60;
};
