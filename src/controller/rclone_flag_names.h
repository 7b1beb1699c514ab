#pragma once

#include "model/connection_info.h"
#include "util/clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class ConnectionController;

// The flag names the rclone of the selected connection knows, for the one
// flag check (checkRcloneFlag), read from rclone's own help texts through
// core/command: "help flags" and the help of the commands that take custom
// flags. Learned once per rclone: for the embedded rclone once per
// executable (its path, size and modification time), kept in the
// preferences; for a registered connection once per connection and rclone
// version while the application runs. Until they are known, and when rclone
// cannot be asked, no flag is refused for its name (rclone's own refusal
// then shows).
class RcloneFlagNames : public QObject {
    Q_OBJECT
public:
    // The preference holding the embedded rclone's names, one entry per
    // executable path.
    static constexpr const char *kPreferenceKey = "rcloneFlagNames";
    // How long after a selection passed its version test the names are
    // learned: the start-up's own calls go first.
    static constexpr Ms kLearnDelay{2000};

    static RcloneFlagNames &instance();
    // Drops the process's instance and the names set for the check (tests).
    static void resetInstance();

    // Follows the selection of `connections` (only theirs): a new selection
    // clears the names; once it has passed its version test they are
    // learned, after kLearnDelay.
    void follow(ConnectionController &connections);

    // Sets the names of the selected connection's rclone for the flag check:
    // those stored or learned before, else asked of rclone now. False when
    // there is no selection, the selection changed meanwhile, or rclone
    // could not be asked.
    QCoro::Task<bool> learn();

private:
    RcloneFlagNames() = default;

    QPointer<ConnectionController> _followed;
    QHash<QString, QSet<QString>> _byConnection; // connection and version -> names
    quint64 _generation = 0; // counts selections: a learning for an older one is dropped
    quint64 _timer = 0;
};

// Why custom flags cannot be used, in the user's language: the names that
// are not allowed ("Not allowed here: --a") and those the rclone in use does
// not know, on a line each; "" when `refused` is empty. Names without "--";
// `unknown` is the part of `refused` that rclone does not know.
QString customFlagRefusalText(const QStringList &refused, const QStringList &unknown);
