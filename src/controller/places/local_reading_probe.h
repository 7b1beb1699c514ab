#pragma once

// A local remote's configuration is judged where it is followed; what an
// rclone was started with (its command line, its environment) no
// configuration shows. So each local fs a place reaches is asked: a folder
// made for the question (HomeMarker::makeProbe) is listed through the fs as
// it is and through the same fs with every option that changes what paths
// name set to rclone's default after its name (which rclone reads before
// its flags and environment). The two differ only where rclone follows the
// link or reads the name otherwise than by default.

// `probe` (absolute) read through `fs` ("" a local path, else a remote with

#include "controller/places/place_walk.h"

#include <QString>

#include <optional>

namespace PlaceGuard::detail {

// What `fs` (a local fs the walk reached) makes of paths for the walk's
// connection, asked once per fs and remote list: the options it reads
// otherwise than by default, ""; nullopt (the walk given up) when that
// could not be found out.
QCoro::Task<std::optional<QString>> probeAnswerOf(std::shared_ptr<Walk> walk, QString fs);

} // namespace PlaceGuard::detail
