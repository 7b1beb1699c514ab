#pragma once

#include "controller/place_guard.h"
#include "model/provider_item.h"
#include "rclone_server.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

// Remotes that stand for "/", for the folder holding the home folder and for
// the home folder through every kind of remote that names another: the
// kinds are the backends `rclone` lists (config/providers) with such an
// option, read as the place guard reads them (PlaceGuard::placeOptions), so
// a kind a later rclone adds is made and tried without anyone naming it.
struct WrappingRemotes {
    struct Kind {
        QString backend;
        // The remotes over "/", over the folder holding home, over home.
        QString overSlash, overParent, overHome;
        // The path below such a remote that is the root of what it wraps:
        // "d/" where its option gives each folder a place ("d=/x").
        QString prefix;
    };
    QList<Kind> kinds;
    // An alias and a union over the remote over the folder holding home of
    // `overOf` (the first kind that names one place and is no alias).
    QString overOf, aliasOver, unionOver;
    QString error;

    // The targets a delete, move or rename of the home folder names:
    // (remote, path) with "<home>" for the home folder's path below "/".
    QList<QPair<QString, QString>> removals(const Kind &k) const
    {
        return {{k.overSlash, k.prefix + QStringLiteral("<home>")}, {k.overParent, k.prefix + QStringLiteral("home")}};
    }
    // The destinations whose root stands for "/", home's parent or home.
    QList<QPair<QString, QString>> destinations(const Kind &k) const
    {
        return {{k.overSlash, k.prefix}, {k.overParent, k.prefix}, {k.overHome, k.prefix}};
    }

    // Makes them on `rclone` (config/create; paths as it sees them). A kind
    // that takes a list of places (rclone refuses a list of one) gets
    // `spare`, a folder of its own, as its second.
    static WrappingRemotes make(const RcloneServer &rclone, const QString &home, const QString &spare)
    {
        WrappingRemotes out;
        const RcloneServer::Reply reply = rclone.call(QStringLiteral("config/providers"));
        QList<ProviderItem> providers;
        try {
            providers = Providers::fromReply(reply.json);
        } catch (const ProviderFormatError &e) {
            out.error = QString::fromStdString(e.what());
            return out;
        }
        const QString parent = QFileInfo(home).path();
        for (const ProviderItem &backend : std::as_const(providers)) {
            const QList<PlaceGuard::PlaceOption> options = PlaceGuard::placeOptions(backend);
            if (options.isEmpty())
                continue;
            Kind k;
            k.backend = backend.name;
            const PlaceGuard::PlaceOption &option = options.first();
            if (option.form == PlaceGuard::PlaceOption::Form::folders)
                k.prefix = QStringLiteral("d/");
            for (auto [name, place] : {std::pair{&k.overSlash, QStringLiteral("/")}, std::pair{&k.overParent, parent},
                                       std::pair{&k.overHome, home}}) {
                *name = QStringLiteral("w%1%2").arg(backend.name, place == QLatin1String("/") ? QStringLiteral("slash")
                                                                  : place == parent      ? QStringLiteral("up")
                                                                                         : QStringLiteral("home"));
                QJsonObject parameters;
                if (option.form == PlaceGuard::PlaceOption::Form::folders)
                    parameters.insert(option.name, QStringLiteral("d=") + place);
                else if (option.form == PlaceGuard::PlaceOption::Form::list)
                    parameters.insert(option.name, place + QLatin1Char(' ') + spare);
                else
                    parameters.insert(option.name, place);
                // The other options it cannot do without.
                for (const Option &o : backend.options) {
                    if (!o.required || o.name == option.name || !o.defaultStr.isEmpty())
                        continue;
                    parameters.insert(o.name, o.examples && !o.examples->isEmpty() ? o.examples->first().value
                                                                                   : QStringLiteral("tarn-test"));
                }
                if (!out.create(rclone, *name, backend.name, parameters))
                    return out;
            }
            if (out.overOf.isEmpty() && option.form == PlaceGuard::PlaceOption::Form::one
                && backend.name != QLatin1String("alias"))
                out.overOf = k.overParent;
            out.kinds << k;
        }
        if (out.overOf.isEmpty()) {
            out.error = QStringLiteral("no backend names one place");
            return out;
        }
        out.aliasOver = QStringLiteral("waliasover");
        out.unionOver = QStringLiteral("wunionover");
        if (!out.create(rclone, out.aliasOver, QStringLiteral("alias"), {{"remote", out.overOf + QLatin1Char(':')}})
            || !out.create(rclone, out.unionOver, QStringLiteral("union"),
                           {{"upstreams", out.overOf + QStringLiteral(": ") + spare}}))
            return out;
        return out;
    }

    bool create(const RcloneServer &rclone, const QString &name, const QString &type, const QJsonObject &parameters)
    {
        const RcloneServer::Reply r = rclone.call(
            QStringLiteral("config/create"),
            {{"name", name}, {"type", type}, {"parameters", parameters}, {"opt", QJsonObject{{"obscure", true}, {"nonInteractive", true}}}});
        if (r.status != 200)
            error = name + QStringLiteral(": ") + QString::fromUtf8(r.body);
        return r.status == 200;
    }
};
