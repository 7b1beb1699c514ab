#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Parses ISO-8601 text; nullopt when it is not a date and time.
std::optional<QDateTime> parseIsoDateTime(const std::optional<QString> &text);
