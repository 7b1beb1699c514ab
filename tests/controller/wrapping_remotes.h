#pragma once

#include "rclone_server.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

// Remotes that stand for "/", for the folder holding the home folder and for
// the home folder through every kind of remote that names another: the
// kinds are the backends `rclone` lists (config/providers) with an option
// its own help calls a remote or upstreams ("Remote to encrypt/decrypt.",
// "Upstreams for combining"), read here from rclone's answer and not
// through the place guard, so a kind a later rclone adds, or one the guard
// overlooks, is made and tried without anyone naming it.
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
    // How an option names places, by its help.
    enum class Form {
        one, // "myremote:path/to/dir"
        list, // space separated upstreams
        folders, // "dir=remote:path dir2=remote2:path"
    };

    static WrappingRemotes make(const RcloneServer &rclone, const QString &home, const QString &spare)
    {
        WrappingRemotes out;
        const RcloneServer::Reply reply = rclone.call(QStringLiteral("config/providers"));
        const QJsonArray providers = reply.json.value(QLatin1String("providers")).toArray();
        if (providers.isEmpty()) {
            out.error = QStringLiteral("config/providers: ") + QString::fromUtf8(reply.body.left(200));
            return out;
        }
        static const QRegularExpression namesPlaces(QStringLiteral("^Remote\\b|\\bupstreams\\b"),
                                                    QRegularExpression::CaseInsensitiveOption);
        const QString parent = QFileInfo(home).path();
        for (const QJsonValue &value : providers) {
            const QJsonObject backend = value.toObject();
            const QString type = backend.value(QLatin1String("Name")).toString();
            const QJsonArray options = backend.value(QLatin1String("Options")).toArray();
            QString option;
            Form form = Form::one;
            for (const QJsonValue &o : options) {
                const QString name = o.toObject().value(QLatin1String("Name")).toString();
                const QString help = o.toObject().value(QLatin1String("Help")).toString();
                const QString first = help.section(QLatin1Char('\n'), 0, 0);
                if (name != QLatin1String("remote") && name != QLatin1String("upstreams") && !namesPlaces.match(first).hasMatch())
                    continue;
                option = name;
                form = help.contains(QLatin1String("=remote:")) ? Form::folders
                       : first.contains(QLatin1String("upstreams"), Qt::CaseInsensitive) ? Form::list
                                                                                      : Form::one;
                break;
            }
            if (option.isEmpty())
                continue;
            Kind k;
            k.backend = type;
            if (form == Form::folders)
                k.prefix = QStringLiteral("d/");
            for (auto [name, place] : {std::pair{&k.overSlash, QStringLiteral("/")}, std::pair{&k.overParent, parent},
                                       std::pair{&k.overHome, home}}) {
                *name = QStringLiteral("w%1%2").arg(type, place == QLatin1String("/") ? QStringLiteral("slash")
                                                          : place == parent      ? QStringLiteral("up")
                                                                                 : QStringLiteral("home"));
                QJsonObject parameters;
                if (form == Form::folders)
                    parameters.insert(option, QStringLiteral("d=") + place);
                else if (form == Form::list)
                    parameters.insert(option, place + QLatin1Char(' ') + spare);
                else
                    parameters.insert(option, place);
                // The other options it cannot do without.
                for (const QJsonValue &v : options) {
                    const QJsonObject o = v.toObject();
                    const QString oName = o.value(QLatin1String("Name")).toString();
                    if (!o.value(QLatin1String("Required")).toBool() || oName == option
                        || !o.value(QLatin1String("DefaultStr")).toString().isEmpty())
                        continue;
                    const QJsonArray examples = o.value(QLatin1String("Examples")).toArray();
                    parameters.insert(oName, examples.isEmpty()
                                                 ? QStringLiteral("tarn-test")
                                                 : examples.first().toObject().value(QLatin1String("Value")).toString());
                }
                if (!out.create(rclone, *name, type, parameters))
                    return out;
            }
            if (out.overOf.isEmpty() && form == Form::one && type != QLatin1String("alias"))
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
