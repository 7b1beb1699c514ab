#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// A compact JSON object text with its keys in the given order (QJsonObject
// always writes them sorted), for formats whose key order is fixed.
using OrderedJsonFields = QList<QPair<QString, QJsonValue>>;
QByteArray orderedJsonObject(const OrderedJsonFields &fields);
// The compact JSON text of one value.
QByteArray jsonValueText(const QJsonValue &value);
