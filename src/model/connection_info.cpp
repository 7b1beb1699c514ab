/*
 * Builds, stores and compares the records of rclone connections. A form works on a separate set of
 * edits, which applyEdits() copies into the fields; both JSON writers do this first, so writing a
 * record also commits the form's changes to it. The constructor and fromJson() pass the os through
 * setOs(), so a record built either way holds the same spelling.
 */
#include "model/connection_info.h"

#include "util/json_map.h"

#include <QHash>
#include <QJsonDocument>

ConnectionInfo::ConnectionInfo(bool isInternal_, bool disableSSLVerification_, QString displayName_,
                               QString remoteAddress_, QString userName_, QString password_, bool useAccount_,
                               QString os_, QString rcloneVersion_)
    : isInternal(isInternal_),
      disableSSLVerification(disableSSLVerification_),
      displayName(std::move(displayName_)),
      remoteAddress(std::move(remoteAddress_)),
      userName(std::move(userName_)),
      password(std::move(password_)),
      useAccount(useAccount_),
      rcloneVersion(std::move(rcloneVersion_))
{
    setOs(os_);
}

std::shared_ptr<ConnectionInfo> ConnectionInfo::copy(const ConnectionInfo &other)
{
    // The edits of `other` are not carried over: only its fields count, so changes a form has not
    // applied yet are missing from the copy.
    return std::make_shared<ConnectionInfo>(other.isInternal, other.disableSSLVerification, other.displayName,
                                            other.remoteAddress, other.userName, other.password, other.useAccount,
                                            other._os, other.rcloneVersion);
}

std::shared_ptr<ConnectionInfo> ConnectionInfo::fromJson(const QJsonObject &map)
{
    auto c = std::make_shared<ConnectionInfo>();
    c->displayName = map.value(QStringLiteral("displayName")).toString();
    // The name is read first because it can make the record internal even with "isInternal" false
    // or absent.
    c->isInternal = map.value(QStringLiteral("isInternal")).toBool(false)
        || c->displayName == QLatin1String(kInternalName);
    c->disableSSLVerification = map.value(QStringLiteral("disableSSLVerification")).toBool(false);
    c->remoteAddress = map.value(QStringLiteral("remoteAddress")).toString(QString::fromLatin1(kDefaultAddress));
    c->userName = map.value(QStringLiteral("userName")).toString();
    c->password = map.value(QStringLiteral("password")).toString();
    c->useAccount = map.value(QStringLiteral("useAccount")).toBool(true);
    c->setOs(map.value(QStringLiteral("os")).toString());
    c->rcloneVersion = map.value(QStringLiteral("rcloneVersion")).toString();
    return c;
}

ConnectionInfo::Edits &ConnectionInfo::edits()
{
    // Taken from the fields once; later changes to the fields do not show in the edits. Nothing
    // here clears _edits, so the reference stays usable while the record lives.
    if (!_edits)
        _edits = Edits{displayName, remoteAddress, userName, password};
    return *_edits;
}

QJsonObject ConnectionInfo::toJson()
{
    // QJsonObject sorts its keys, so the field order of toJsonText() is lost here.
    return QJsonDocument::fromJson(toJsonText()).object();
}

void ConnectionInfo::applyEdits()
{
    // The edits stay set after the copy, so each later call writes them over the fields again.
    if (_edits) {
        displayName = _edits->displayName;
        remoteAddress = _edits->remoteAddress;
        userName = _edits->userName;
        password = _edits->password;
    }
}

QByteArray ConnectionInfo::toJsonText()
{
    applyEdits();
    JsonMap m;
    m.insert(QStringLiteral("isInternal"), isInternal);
    m.insert(QStringLiteral("disableSSLVerification"), disableSSLVerification);
    m.insert(QStringLiteral("displayName"), displayName);
    m.insert(QStringLiteral("remoteAddress"), remoteAddress);
    m.insert(QStringLiteral("userName"), userName);
    m.insert(QStringLiteral("password"), QString());
    m.insert(QStringLiteral("useAccount"), useAccount);
    m.insert(QStringLiteral("os"), _os);
    m.insert(QStringLiteral("rcloneVersion"), rcloneVersion);
    return m.toJson();
}

QString ConnectionInfo::toString() const
{
    auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    // One arg() call fills all the places at once, so a "%1" inside a display name is not taken
    // for a place.
    return QStringLiteral("ConnectionInfo {isInternal: %1, disableSSLVerification: %2, displayName: %3, "
                          "remoteAddress: %4, userName: %5, useAccount: %6, os: %7, rcloneVersion: %8}")
        .arg(b(isInternal), b(disableSSLVerification), displayName, remoteAddress, userName, b(useAccount), _os,
             rcloneVersion);
}

bool ConnectionInfo::operator==(const ConnectionInfo &o) const
{
    // A connection is known by its name and address: a new password (the
    // embedded rclone's after a restart), the account or what the version
    // test learnt make no other connection of it.
    return displayName == o.displayName && remoteAddress == o.remoteAddress;
}

size_t ConnectionInfo::hashCode() const
{
    // Must use the same two fields as operator==. Applying edits can change both, and with them
    // the hash.
    return qHash(displayName) ^ qHash(remoteAddress);
}

void ConnectionInfo::setOs(const QString &os)
{
    _os = os == QLatin1String("darwin") ? QStringLiteral("macos") : os;
}
