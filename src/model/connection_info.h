#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

// One rclone remote-control server the application can talk to: the internal
// connection to the embedded rclone or one the user registered. Records are
// shared by pointer: the selection and the list entry are separate objects
// even when equal, and the version test marks the very record it tested.
class ConnectionInfo {
public:
    static constexpr const char *kInternalName = "Embedded Rclone";
    static constexpr const char *kDefaultAddress = "http://127.0.0.1:5572";

    // The texts the connection form edits. A form's edits are what the
    // version test uses and what toJson() stores.
    struct Edits {
        QString displayName;
        QString remoteAddress;
        QString userName;
        QString password;
    };

    ConnectionInfo() = default;
    ConnectionInfo(bool isInternal, bool disableSSLVerification, QString displayName, QString remoteAddress,
                   QString userName, QString password, bool useAccount, QString os = QString(),
                   QString rcloneVersion = QString());

    // A new record with the stored fields of `other`, not connected, with
    // fresh edit fields.
    static std::shared_ptr<ConnectionInfo> copy(const ConnectionInfo &other);
    // Absent keys take the defaults; a record named "Embedded Rclone" is the
    // internal one whatever the map says.
    static std::shared_ptr<ConnectionInfo> fromJson(const QJsonObject &map);
    // The nine stored fields in order, after copying the edits back. The
    // password is always written as an empty text: it lives in the encrypted
    // store.
    QJsonObject toJson();
    QByteArray toJsonText();
    // Copies the edit fields (when a form made them) back into the fields.
    void applyEdits();
    // Never shows the password.
    QString toString() const;

    // Same connection: same name and address (credentials, options and
    // the tested os and version do not count).
    bool operator==(const ConnectionInfo &o) const;
    bool operator!=(const ConnectionInfo &o) const { return !(*this == o); }
    size_t hashCode() const;

    QString os() const { return _os; }
    // "darwin" is stored as "macos".
    void setOs(const QString &os);

    // The edit fields, made from the stored fields on first use.
    Edits &edits();
    // What the version test uses: the edits when a form made them, else the fields.
    QString testAddress() const { return _edits ? _edits->remoteAddress : remoteAddress; }
    QString testUserName() const { return _edits ? _edits->userName : userName; }
    QString testPassword() const { return _edits ? _edits->password : password; }

    bool isInternal = false;
    bool disableSSLVerification = false;
    QString displayName;
    QString remoteAddress = QString::fromLatin1(kDefaultAddress);
    QString userName;
    QString password;
    bool useAccount = true;
    QString rcloneVersion;

    // Run time only: the last version test as the selected one got 200.
    bool connected = false;

private:
    QString _os;
    std::optional<Edits> _edits;
};

using ConnectionInfoPtr = std::shared_ptr<ConnectionInfo>;

// The outcome of a version test.
struct GetVersionResult {
    bool completed = false; // an HTTP reply came, whatever its status
    // Nobody answered (no connection, no reply in time): not a reply that
    // was not rclone's.
    bool unanswered = false;
    int statusCode = 0;
    std::optional<QString> error;

    bool passed() const { return completed && statusCode == 200; }
};
