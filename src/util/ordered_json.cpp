/*
 * Feeds the pairs to a JsonMap in list order and serialises it.
 */
#include "util/ordered_json.h"

QByteArray orderedJsonObject(const OrderedJsonFields &fields)
{
    JsonMap map;
    for (const auto &[key, value] : fields)
        map.insert(key, value);
    return map.toJson();
}
