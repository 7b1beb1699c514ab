#include "util/iso_date_time.h"

std::optional<QDateTime> parseIsoDateTime(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // rclone writes nanoseconds ("...:05.123456789Z"); Qt reads up to
    // milliseconds, so longer fractions are cut to three digits.
    QString shortened = *text;
    const qsizetype dot = shortened.indexOf(QLatin1Char('.'), 10);
    if (dot > 0) {
        qsizetype end = dot + 1;
        while (end < shortened.size() && shortened.at(end).isDigit())
            ++end;
        if (end - dot - 1 > 3)
            shortened.remove(dot + 4, end - dot - 4);
    }
    const QDateTime t = QDateTime::fromString(shortened, Qt::ISODateWithMs);
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}
