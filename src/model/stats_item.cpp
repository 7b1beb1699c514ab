/*
 * Transfer statistics are turned from JSON into records and back, and into text and hashes. Two
 * macro lists name the simple fields of StatsItem with their readers, and parsing, writing,
 * printing and hashing each expand both lists with a small macro of their own, so a field added to
 * a list takes part in all four. The list of running transfers is handled by hand, each entry
 * going through the matching TransferringItem function. Parsing tolerates missing simple fields,
 * but one unusable transfer entry rejects the whole object.
 */
#include "model/stats_item.h"

#include "model/json_fields.h"

#include <QHash>
#include <QJsonArray>

// The fields of StatsItem in their declared order; `transferring` (between
// transferTime and transfers) is handled on its own.
#define STATS_FIELDS_BEFORE(X)                                                                                         \
    X(bytes, optInt)                                                                                                   \
    X(checks, optInt)                                                                                                  \
    X(deletedDirs, optInt)                                                                                             \
    X(deletes, optInt)                                                                                                 \
    X(elapsedTime, optReal)                                                                                            \
    X(errors, optInt)                                                                                                  \
    X(eta, optInt)                                                                                                     \
    X(fatalError, optBool)                                                                                             \
    X(renames, optInt)                                                                                                 \
    X(retryError, optBool)                                                                                             \
    X(serverSideCopies, optInt)                                                                                        \
    X(serverSideCopyBytes, optInt)                                                                                     \
    X(serverSideMoveBytes, optInt)                                                                                     \
    X(serverSideMoves, optInt)                                                                                         \
    X(speed, optReal)                                                                                                  \
    X(totalBytes, optInt)                                                                                              \
    X(totalChecks, optInt)                                                                                             \
    X(totalTransfers, optInt)                                                                                          \
    X(transferTime, optReal)
// The split lets toString print `transferring` in its declared place. The other expansions use
// both lists back to back, and for JSON the order is irrelevant because QJsonObject keeps its keys
// sorted.
#define STATS_FIELDS_AFTER(X)                                                                                          \
    X(transfers, optInt)                                                                                               \
    X(lastError, optText)

std::optional<TransferringItem> TransferringItem::fromJson(const QJsonObject &json)
{
    const auto name = optText(json, QLatin1String("name"));
    const auto size = optInt(json, QLatin1String("size"));
    // Only the name and the size are required; without either there is no item, and
    // StatsItem::fromJson then gives up as well.
    if (!name || !size)
        return std::nullopt;
    TransferringItem t;
    t.bytes = optInt(json, QLatin1String("bytes"));
    t.eta = optInt(json, QLatin1String("eta"));
    t.group = optText(json, QLatin1String("group"));
    t.name = *name;
    t.percentage = optInt(json, QLatin1String("percentage"));
    t.size = *size;
    t.speed = optReal(json, QLatin1String("speed"));
    t.speedAvg = optReal(json, QLatin1String("speedAvg"));
    // An absent flag becomes false, so toJson writes false where the input had nothing.
    t.isWaiting = optBool(json, QLatin1String("isWaiting")).value_or(false);
    return t;
}

QJsonObject TransferringItem::toJson() const
{
    return QJsonObject{
        {QStringLiteral("bytes"), jsonOrNull(bytes)},
        {QStringLiteral("eta"), jsonOrNull(eta)},
        {QStringLiteral("group"), jsonOrNull(group)},
        {QStringLiteral("name"), name},
        {QStringLiteral("percentage"), jsonOrNull(percentage)},
        {QStringLiteral("size"), size},
        {QStringLiteral("speed"), jsonOrNull(speed)},
        {QStringLiteral("speedAvg"), jsonOrNull(speedAvg)},
        {QStringLiteral("isWaiting"), isWaiting},
    };
}

QString TransferringItem::toString() const
{
    // The texts go into a single arg call, which fills the places in one pass. With chained calls,
    // a file named "50%5.txt" would have its own "%5" replaced by a later value.
    return QStringLiteral("TransferringItem(bytes: %1, eta: %2, group: %3, name: %4, percentage: %5, size: %6, "
                          "speed: %7, speedAvg: %8, isWaiting: %9)")
        .arg(textOrNull(bytes), textOrNull(eta), textOrNull(group), name, textOrNull(percentage),
             QString::number(size), textOrNull(speed), textOrNull(speedAvg),
             isWaiting ? QStringLiteral("true") : QStringLiteral("false"));
}

// One shared object, built on the first call and kept until the program ends, so the reference can
// be held without copying.
const StatsItem &StatsItem::empty()
{
    static const StatsItem item;
    return item;
}

std::optional<StatsItem> StatsItem::fromJson(const QJsonObject &json)
{
    StatsItem s;
// The member name is also the JSON key, so renaming a member changes which key is read and
// written.
#define READ(field, reader) s.field = reader(json, QLatin1String(#field));
    STATS_FIELDS_BEFORE(READ)
    STATS_FIELDS_AFTER(READ)
#undef READ
    const QJsonValue list = json.value(QLatin1String("transferring"));
    // A missing key, a null or any other non-array leaves `transferring` absent, whereas [] gives
    // an empty list; the two stay distinct.
    if (list.isArray()) {
        QList<TransferringItem> items;
        const QJsonArray array = list.toArray();
        items.reserve(array.size());
        for (const QJsonValue &v : array) {
            // An entry that is not an object converts to an empty one, which has no name. The
            // input [5] therefore fails the whole parse instead of yielding a shorter list.
            auto item = TransferringItem::fromJson(v.toObject());
            if (!item)
                return std::nullopt;
            items.append(*item);
        }
        s.transferring = std::move(items);
    }
    return s;
}

QJsonObject StatsItem::toJson() const
{
    QJsonObject o;
// The macro must take `reader` because the lists pass it, but writing has no use for it.
#define WRITE(field, reader) o.insert(QStringLiteral(#field), jsonOrNull(field));
    STATS_FIELDS_BEFORE(WRITE)
    STATS_FIELDS_AFTER(WRITE)
#undef WRITE
    if (transferring) {
        // An empty list is written as [], so reading it back does not turn it into an absent one.
        QJsonArray array;
        for (const auto &t : *transferring)
            array.append(t.toJson());
        o.insert(QStringLiteral("transferring"), array);
    } else {
        // Null is not an array, so fromJson reads it back as absent.
        o.insert(QStringLiteral("transferring"), QJsonValue(QJsonValue::Null));
    }
    return o;
}

QString StatsItem::toString() const
{
    QStringList parts;
// The stringised name joins the literal after it: `bytes` gives "bytes: " followed by the value or
// its null text.
#define TEXT(field, reader) parts.append(QStringLiteral(#field ": ") + textOrNull(field));
    STATS_FIELDS_BEFORE(TEXT)
    if (transferring) {
        QStringList items;
        for (const auto &t : *transferring)
            items.append(t.toString());
        parts.append(QStringLiteral("transferring: [") + items.join(QStringLiteral(", ")) + QLatin1Char(']'));
    } else {
        parts.append(QStringLiteral("transferring: null"));
    }
    STATS_FIELDS_AFTER(TEXT)
#undef TEXT
    return QStringLiteral("StatsItem(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

namespace {
// An absent value hashes a fixed -1 instead of being skipped. The result serves as the seed for
// the next field, so fields must be mixed in the same order every time.
template <typename T>
size_t hashOpt(const std::optional<T> &v, size_t seed)
{
    return v ? qHash(*v, seed) : qHash(-1, seed);
}
}

// Items that compare equal must hash alike, so a field that equality ignores must not be mixed in
// here. The three members that are not optional go in together, the others one by one through
// hashOpt.
size_t qHash(const TransferringItem &t, size_t seed)
{
    seed = qHashMulti(seed, QStringLiteral("TransferringItem"), t.name, t.size, t.isWaiting);
    seed = hashOpt(t.bytes, seed);
    seed = hashOpt(t.eta, seed);
    seed = hashOpt(t.group, seed);
    seed = hashOpt(t.percentage, seed);
    seed = hashOpt(t.speed, seed);
    return hashOpt(t.speedAvg, seed);
}

size_t qHash(const StatsItem &s, size_t seed)
{
    seed = qHash(QStringLiteral("StatsItem"), seed);
#define HASH(field, reader) seed = hashOpt(s.field, seed);
    STATS_FIELDS_BEFORE(HASH)
    STATS_FIELDS_AFTER(HASH)
#undef HASH
    if (s.transferring) {
        // Each item's hash seeds the next, so the order of the transfers counts. An absent list
        // and an empty one both leave the seed unchanged; such records share a hash, which is
        // allowed, and equality has to tell them apart.
        for (const auto &t : *s.transferring)
            seed = qHash(t, seed);
    }
    return seed;
}
