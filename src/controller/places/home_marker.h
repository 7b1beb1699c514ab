#pragma once

// What a configuration says a place is can differ from what rclone makes
// of it (a remote defined or overridden in rclone's environment, a
// backend option there, links, encodings, a wrapper that keeps names as
// they are). So a place is also asked for a file made below the home
// folder, through the place itself, once for each level from "/" down to
// the home folder ("<place>/<the rest of the file's path below that
// level>"): found at "/", the place is "/"; at the home folder, it is the
// home folder; at a folder between, it holds the home folder. What such a
// file cannot pass (encrypted or compressed names, a combine's folders)
// is left to the following of configurations above.


#include "controller/places/place_walk.h"
#include "model/root_guard.h"

#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace PlaceGuard::detail {

enum class MarkerAnswer { none, system, home, holdsHome };

// The folder below the home folder (as the rclone judged for sees it)
// where the file is made: below the application's data folder, or below
// where that folder is by default when it lies elsewhere.
QString markerFolder();

// The file of one round of questions, under a name nobody guesses, new for
// every round so that no copy of an earlier one counts (a sync of the home
// folder elsewhere copies it), holding a token whose size is checked. It
// is removed when the round ends, and the folders made for it when the
// last round under way ends: the home folder is left as it was.
class HomeMarker {
public:
    static constexpr int kTokenSize = 32;

    // nullptr when it cannot be made; nothing is made where the home folder
    // does not exist.
    static std::shared_ptr<HomeMarker> make(bool *noHome);
    // The folder asked whether rclone follows links or encodes names
    // otherwise, beside where the file is made: a folder "kept" holding one
    // file, a symbolic link "link" to it, and a file named in fullwidth full
    // stops (what rclone's default encoding of a local disk escapes). Where
    // there is no home folder, beside the file that tells whether rclone
    // sees this machine's files.
    static std::shared_ptr<HomeMarker> makeProbe();
    ~HomeMarker();
    HomeMarker(const HomeMarker &) = delete;
    HomeMarker &operator=(const HomeMarker &) = delete;

    // Absolute, as the rclone judged for sees it.
    QString path;

private:
    HomeMarker();
    // A round with the folders below the home folder made; nullptr (and
    // `noHome` where it does not exist) when they cannot be.
    static std::shared_ptr<HomeMarker> prepared(bool *noHome);
    static int &rounds();
    static QStringList &made();
    // What this round made, in the order made.
    QStringList _made;
};

// What the marker makes of `place` for the walk's connection, asked below
// the place as the calls that act on it name it, once per place and remote
// list; nullopt (the walk given up) when it could not be found out.
QCoro::Task<std::optional<MarkerAnswer>> markerAnswerOf(std::shared_ptr<Walk> walk, Place place);
// The refusal of `shown` for what the marker made of it.
std::optional<RootGuard::Hit> markerHit(const QString &shown, MarkerAnswer answer);

} // namespace PlaceGuard::detail
