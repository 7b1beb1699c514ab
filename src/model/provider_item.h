#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro6/qcoro/qcorotask.h>

// A provider entry of rclone's config/providers reply that cannot be decoded.
class ProviderFormatError : public std::runtime_error {
public:
    explicit ProviderFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// One suggested value of an option.
struct Example {
    QString value;
    QString help;
    QString provider;

    bool operator==(const Example &o) const = default;
    static Example fromJson(const QJsonObject &map);
};

// One configuration option of an rclone backend, as the remote form edits it.
class Option {
public:
    Option(bool advanced, QString defaultStr, QString fieldName, QString help, bool isPassword, QString name,
           bool required, QString type, std::optional<QList<Example>> examples = std::nullopt,
           std::optional<QString> groups = std::nullopt, std::optional<QString> provider = std::nullopt);

    // Throws ProviderFormatError when a required key is missing or has the wrong type.
    static Option fromJson(const QJsonObject &map);
    // Every field copied, with a fresh edit field holding the copy's default.
    static Option copy(const Option &other);

    QString name;
    QString fieldName;
    QString help;
    std::optional<QString> groups;
    // rclone's provider filter: comma-separated provider values, negated by a leading "!".
    std::optional<QString> provider;
    std::optional<QList<Example>> examples;
    bool required;
    bool isPassword;
    bool advanced;
    QString defaultStr;
    QString type;
    // The text of the option's edit field in the remote form.
    QString controller;
    // The current text is sent to rclone when the remote is created or updated.
    bool modified = false;
};

// One backend of rclone's provider list.
struct ProviderItem {
    QString name;
    QString description;
    QString prefix;
    QList<Option> options;

    // Decodes one entry of the reply, with our adjustments: the s3 option
    // "provider" is required, Dropbox gets "dropbox_business", client id and
    // secret are advanced, and "no_check_bucket" is shown and on by default.
    // Throws ProviderFormatError.
    static ProviderItem fromJson(const QJsonObject &map);
    // A copy whose options are fresh Option::copy()s.
    static ProviderItem copy(const ProviderItem &other);
};

// The process-wide cache of the selected connection's provider list. Loaded
// once while it is empty; a successful load stays for the life of the process.
class Providers {
public:
    using Fetcher = std::function<QCoro::Task<QList<ProviderItem>>()>;

    static Providers &instance();
    // Empties the cache and drops the fetcher (tests).
    static void resetInstance();

    // Decodes rclone's config/providers reply ({"providers": [...]}), in
    // reply order. Throws ProviderFormatError.
    static QList<ProviderItem> fromReply(const QJsonObject &reply);

    // How init() loads the list: the rc call of the selected connection,
    // giving an empty list on any failure.
    void setFetcher(Fetcher fetcher) { _fetcher = std::move(fetcher); }

    // Loads the list unless it holds entries or a load is under way.
    QCoro::Task<> init();

    QList<ProviderItem> providerItems;
    bool isLoading = false;

private:
    Providers() = default;
    Fetcher _fetcher;
};
