#pragma once

#include "model/mount_options.h"

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// rclone's mount and VFS defaults of the selected connection, loaded each
// time a connection is selected. A failed load, or one that cannot be
// converted, keeps the defaults from before.
class MountDefaults {
public:
    static MountDefaults &instance();
    // Forgets the defaults (tests).
    static void resetInstance();

    QCoro::Task<> load();
    // The loaded defaults; every mount dialog edits its own MountOptions::copy.
    const std::optional<MountOptions> &options() const { return _options; }

private:
    MountDefaults() = default;
    std::optional<MountOptions> _options;
};
