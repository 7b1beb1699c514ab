#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// Remote configuration steps built from several calls.
class RemoteController {
public:
    static RemoteController &instance();

    // Creates an alias remote `aliasName` (blanks become "_") for the folder
    // `path` of `remoteName` (a remote or a local root). false when the name
    // is taken (in the loaded list or in rclone's config as it is now: a
    // remote made elsewhere meanwhile is never replaced; `nameTaken` then
    // says so), rclone's remote names cannot be read, the provider list has
    // no alias backend or rclone refuses.
    QCoro::Task<bool> createAlias(QString aliasName, QString path, QString remoteName, bool *nameTaken = nullptr);
    // Whether the remote list holds a remote of exactly this name.
    bool remoteNameExists(const QString &name) const;
    // The alias target text of a folder: "<remote>:<path>", "<remote>:/<path>"
    // for a Dropbox business remote, "<root><path>" for a local root.
    static QString aliasTarget(const QString &remoteName, const QString &path);

private:
    RemoteController() = default;
};
