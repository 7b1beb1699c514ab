#pragma once

#include <QString>

// A span of whole seconds as "HH:MM:SS" (hours may exceed 99; negative
// spans read as zero).
QString hhmmssText(qint64 seconds);
