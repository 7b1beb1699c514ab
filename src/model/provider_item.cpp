/*
 * Reads rclone's provider list into typed items and keeps them in one process-wide cache.
 * fromReply() descends from providers to options to examples, and a missing or mistyped required
 * field ends the whole read with ProviderFormatError. Adjustments for particular providers and
 * options are made while an item is read, so callers receive them already applied. An option holds
 * an edit text beside its default, and copying resets that text to the default. init() fills the
 * cache through a fetcher, which has to be set beforehand.
 */
#include "model/provider_item.h"

#include <QJsonArray>

namespace {
QString requiredString(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    if (!v.isString())
        throw ProviderFormatError(QStringLiteral("\"%1\" is missing or not a text").arg(key));
    return v.toString();
}

std::optional<QString> optionalString(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    // A missing key and null both mean "not given"; a value of another type throws, so a malformed
    // field is not mistaken for an omitted one.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw ProviderFormatError(QStringLiteral("\"%1\" is not a text").arg(key));
    return v.toString();
}

bool requiredBool(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    if (!v.isBool())
        throw ProviderFormatError(QStringLiteral("\"%1\" is missing or not a boolean").arg(key));
    return v.toBool();
}

QList<QJsonObject> objectList(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    QList<QJsonObject> result;
    // A missing or null list reads as empty, so an option without examples is accepted.
    if (v.isUndefined() || v.isNull())
        return result;
    if (!v.isArray())
        throw ProviderFormatError(QStringLiteral("\"%1\" is not a list").arg(key));
    for (const QJsonValue &e : v.toArray()) {
        if (!e.isObject())
            throw ProviderFormatError(QStringLiteral("an element of \"%1\" is not an object").arg(key));
        result.append(e.toObject());
    }
    return result;
}
} // namespace

Example Example::fromJson(const QJsonObject &map)
{
    return {optionalString(map, QStringLiteral("Value")).value_or(QString()),
            optionalString(map, QStringLiteral("Help")).value_or(QString()),
            optionalString(map, QStringLiteral("Provider")).value_or(QString())};
}

// The edit text starts from `this->defaultStr` because the parameter of that name has already been
// moved from. Members are initialised in the order the class declares them, so `controller` must
// stay declared after `defaultStr`.
Option::Option(bool advanced, QString defaultStr, QString fieldName, QString help, bool isPassword, QString name,
               bool required, QString type, std::optional<QList<Example>> examples, std::optional<QString> groups,
               std::optional<QString> provider)
    : name(std::move(name)), fieldName(std::move(fieldName)), help(std::move(help)), groups(std::move(groups)),
      provider(std::move(provider)), examples(std::move(examples)), required(required), isPassword(isPassword),
      advanced(advanced), defaultStr(std::move(defaultStr)), type(std::move(type)), controller(this->defaultStr)
{
}

Option Option::fromJson(const QJsonObject &map)
{
    QList<Example> examples;
    for (const QJsonObject &e : objectList(map, QStringLiteral("Examples")))
        examples.append(Example::fromJson(e));
    QString help = requiredString(map, QStringLiteral("Help"));
    help.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Option(requiredBool(map, QStringLiteral("Advanced")),
                  optionalString(map, QStringLiteral("DefaultStr")).value_or(QString()),
                  optionalString(map, QStringLiteral("FieldName")).value_or(QString()), help,
                  requiredBool(map, QStringLiteral("IsPassword")), requiredString(map, QStringLiteral("Name")),
                  requiredBool(map, QStringLiteral("Required")), requiredString(map, QStringLiteral("Type")), examples,
                  optionalString(map, QStringLiteral("Groups")), optionalString(map, QStringLiteral("Provider")));
}

Option Option::copy(const Option &other)
{
    Option result = other;
    // Other fields, `modified` among them, are carried over; only the edit text goes back to the
    // default.
    result.controller = result.defaultStr;
    return result;
}

ProviderItem ProviderItem::fromJson(const QJsonObject &map)
{
    ProviderItem item;
    item.name = requiredString(map, QStringLiteral("Name"));
    item.description = requiredString(map, QStringLiteral("Description"));
    item.prefix = optionalString(map, QStringLiteral("Prefix")).value_or(QString());
    for (const QJsonObject &o : objectList(map, QStringLiteral("Options")))
        item.options.append(Option::fromJson(o));

    if (item.name == QLatin1String("s3")) {
        for (Option &o : item.options) {
            if (o.name == QLatin1String("provider")) {
                o = Option::copy(o);
                // Required whatever the reply said.
                o.required = true;
            }
        }
    } else if (item.name == QLatin1String("dropbox")) {
        // Added before the loop below, which therefore visits this option too but matches none of
        // its names.
        item.options.append(Option(true, QStringLiteral("false"), QStringLiteral("dropbox_business"),
                                   QStringLiteral("Set to true if you are using Dropbox Business."), false,
                                   QStringLiteral("dropbox_business"), false, QStringLiteral("bool")));
    }
    for (Option &o : item.options) {
        if (o.name == QLatin1String("client_id") || o.name == QLatin1String("client_secret")) {
            o = Option::copy(o);
            o.advanced = true;
        } else if (o.name == QLatin1String("no_check_bucket")) {
            // The default has to change before copy(), which takes the edit text from it; in the
            // other order the field would still show rclone's own default.
            o.defaultStr = QStringLiteral("true");
            o = Option::copy(o);
            o.advanced = false;
            o.modified = true;
        }
    }
    return item;
}

ProviderItem ProviderItem::copy(const ProviderItem &other)
{
    ProviderItem item;
    item.name = other.name;
    item.description = other.description;
    item.prefix = other.prefix;
    // Options are copied one by one to reset their edit texts. A changed default, such as "true"
    // for no_check_bucket, survives because it is stored in defaultStr.
    for (const Option &o : other.options)
        item.options.append(Option::copy(o));
    return item;
}

Providers &Providers::instance()
{
    // Built on the first call; the language guarantees a single initialisation even when threads
    // race to it.
    static Providers providers;
    return providers;
}

void Providers::resetInstance()
{
    Providers &p = instance();
    p.providerItems.clear();
    p.isLoading = false;
    // With the fetcher gone, init() returns without loading until another one is set.
    p._fetcher = nullptr;
}

QList<ProviderItem> Providers::fromReply(const QJsonObject &reply)
{
    const QJsonValue list = reply.value(QStringLiteral("providers"));
    if (!list.isArray())
        throw ProviderFormatError(QStringLiteral("\"providers\" is missing or not a list"));
    QList<ProviderItem> items;
    for (const QJsonValue &entry : list.toArray()) {
        if (!entry.isObject())
            throw ProviderFormatError(QStringLiteral("a provider entry is not an object"));
        items.append(ProviderItem::fromJson(entry.toObject()));
    }
    return items;
}

QCoro::Task<> Providers::init()
{
    // A call during a running load returns at once and does not wait for the items. An empty
    // result does not count as loaded, so a later call fetches again.
    if (!providerItems.isEmpty() || isLoading || !_fetcher)
        co_return;
    // Set before the first suspension, so another init() entered while this one waits starts no
    // second fetch.
    isLoading = true;
    // A copy: the fetcher may be replaced while the load runs. The cache
    // itself is a process-wide object that outlives every load.
    const Fetcher fetch = _fetcher;
    QList<ProviderItem> items = co_await fetch();
    // Assigned only once the fetch has finished; until then readers see the empty list, not a
    // partial one.
    providerItems = items;
    isLoading = false;
}
