#pragma once

#include "model/connection_info.h"
#include "service/jobs/job_options.h"
#include "util/clock.h"
#include "util/rclone_flags.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class ConnectionController;

// What the rclone of the selected connection says of its flags, for the one
// flag check (checkRcloneFlag) and the reading of custom flags
// (RcloneFlagKnowledge): the names and value types its help texts list
// ("help flags" and the help of the commands that take custom flags, read
// through core/command), the option names of its "main" and "filter"
// blocks (options/get), the backend options it marks as secret and those
// that change what paths name (config/providers). Learned once per rclone: for the embedded rclone once per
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
    QHash<QString, RcloneFlagKnowledge> _byConnection; // connection and version -> what was learned
    quint64 _generation = 0; // counts selections: a learning for an older one is dropped
    quint64 _timer = 0;
};

// Why custom flags cannot be used, in the user's language, a line for each
// kind of refusal ("Not allowed here: --a"), naming the flags and words at
// fault; "" when there is none.
QString customFlagRefusalText(const CustomFlagRefusals &refusals);
