#pragma once

#include "model/mount_options.h"

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// rclone's mount and VFS defaults of the selected connection, loaded each
// time a connection is selected. A failed load, or one that cannot be
// converted, keeps the defaults from before.
class MountController {
public:
    static MountController &instance();
    // Forgets the defaults (tests).
    static void resetInstance();

    QCoro::Task<> fetchMountOptions();
    QCoro::Task<> init() { return fetchMountOptions(); }
    // The loaded defaults; every mount dialog edits its own MountOptions::copy.
    const std::optional<MountOptions> &options() const { return _options; }

private:
    MountController() = default;
    std::optional<MountOptions> _options;
};
