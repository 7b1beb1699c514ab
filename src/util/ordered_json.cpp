#include "util/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray jsonValueText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

QByteArray orderedJsonObject(const OrderedJsonFields &fields)
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonValueText(fields[i].first) + ':' + jsonValueText(fields[i].second);
    }
    out += '}';
    return out;
}
