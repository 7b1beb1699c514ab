#pragma once

#include "util/json_map.h"

#include <QPair>

// Key/value pairs in a fixed order, for formats whose key order is fixed
// (usage events, exclude rules); written through JsonMap.
using OrderedJsonFields = QList<QPair<QString, QJsonValue>>;
QByteArray orderedJsonObject(const OrderedJsonFields &fields);
