/*
 * Runs a job call in two awaited steps: a check turns the place texts into a CheckedPlace or
 * CheckedPair for the selected connection, then the API function of the same name takes that
 * checked value and starts the job. Small helpers feed the check, and the coroutines built on them
 * pick the guard's action and name the method and operation. An empty result of the check ends the
 * coroutine with its failure value before the API job call. No state is kept here between calls:
 * the connection is looked up anew whenever places are read.
 */
#pragma once

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/places/place_guard.h"
#include "model/place.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The job-starting calls as the application makes them, for tests that
// drive the rc client itself: the places of the selected connection are read
// (Place) and judged by the guard for the call (a refusal reported as the
// application reports it, -1), then sent.
namespace Placed {

// Asked again by every check, so a test has its connection selected before it calls a job, and
// keeps it selected while a job of several checks runs.
inline ConnectionInfoPtr connection()
{
    return ConnectionController::instance().selectedConnection();
}

// Not a coroutine itself: it hands on the task of checkedPlaceAt, so connection() is evaluated
// when this is called, not when the task is awaited.
inline QCoro::Task<std::optional<CheckedPlace>> place(PlaceGuard::Action action, QString remote, QString path,
                                                      QString method, QString operation, QPointer<QObject> handle)
{
    return API::checkedPlaceAt(action, connection(), remote, path, method, operation, handle);
}

// One-text places ("left:docs", "/abs").
inline QCoro::Task<std::optional<CheckedPair>> texts(PlaceGuard::PairAction action, QString source, QString destination,
                                                     QString method, QString operation, QPointer<QObject> handle)
{
    return API::checkedPairOfTexts(action, connection(), source, destination, method, operation, handle);
}

// `type` is used twice: its text names the operation for the check, and the value itself goes to
// the API call.
inline QCoro::Task<qint64> syncCopyJob(QString src, QString dst, JobGroupType type, QPointer<QObject> handle)
{
    const auto places = co_await texts(PlaceGuard::PairAction::copy, src, dst, QStringLiteral("syncCopyJob"),
                                       jobGroupTypeText(type), handle);
    // The optional is empty after a refusal; dereferencing it below without this test would be
    // undefined.
    if (!places)
        co_return -1;
    co_return co_await API::syncCopyJob(*places, type, handle);
}

// Differs from syncCopyJob in the action: the guard judges a sync as PairAction::sync, so the two
// must not share one check.
inline QCoro::Task<qint64> syncSyncJob(QString src, QString dst, JobGroupType type, QPointer<QObject> handle)
{
    const auto places = co_await texts(PlaceGuard::PairAction::sync, src, dst, QStringLiteral("syncSyncJob"),
                                       jobGroupTypeText(type), handle);
    if (!places)
        co_return -1;
    co_return co_await API::syncSyncJob(*places, type, handle);
}

inline QCoro::Task<QVariant> syncMoveJob(QString src, QString dst, JobGroupType type, QPointer<QObject> handle)
{
    const auto places = co_await texts(PlaceGuard::PairAction::move, src, dst, QStringLiteral("syncMoveJob"),
                                       jobGroupTypeText(type), handle);
    // The number is wrapped as a qint64 on purpose; a bare -1 would make a QVariant holding an
    // int, another type than the job numbers the sibling functions return.
    if (!places)
        co_return QVariant(qint64(-1));
    co_return co_await API::syncMoveJob(*places, type, handle);
}

// Takes remote and path apart for both ends, where texts() takes each end as one joined text.
inline QCoro::Task<std::optional<CheckedPair>> files(PlaceGuard::PairAction action, QString srcRemote, QString srcPath,
                                                     QString dstRemote, QString dstPath, QString method,
                                                     QString operation, QPointer<QObject> handle)
{
    return API::checkedPairAt(action, connection(), srcRemote, srcPath, dstRemote, dstPath, method, operation, handle);
}

// `async` plays no part in the check; it only reaches the API call, so a refusal is the same with
// either value.
inline QCoro::Task<qint64> copyFileJob(QString srcRemote, QString srcPath, QString dstRemote, QString dstPath,
                                       bool async, JobGroupType type, QPointer<QObject> handle)
{
    const auto places = co_await files(PlaceGuard::PairAction::copyFile, srcRemote, srcPath, dstRemote, dstPath,
                                       QStringLiteral("copyFileJob"), jobGroupTypeText(type), handle);
    if (!places)
        co_return -1;
    co_return co_await API::copyFileJob(*places, async, type, handle);
}

inline QCoro::Task<qint64> moveFileJob(QString srcRemote, QString srcPath, QString dstRemote, QString dstPath,
                                       JobGroupType type, QPointer<QObject> handle)
{
    const auto places = co_await files(PlaceGuard::PairAction::moveFile, srcRemote, srcPath, dstRemote, dstPath,
                                       QStringLiteral("moveFileJob"), jobGroupTypeText(type), handle);
    if (!places)
        co_return -1;
    co_return co_await API::moveFileJob(*places, type, handle);
}

// There is no JobGroupType to take the operation's text from, so the deletions name it with the
// fixed text "Delete".
inline QCoro::Task<qint64> deleteFileJob(QString fs, QString remote, QPointer<QObject> handle)
{
    const auto checked = co_await place(PlaceGuard::Action::destroyFile, fs, remote, QStringLiteral("deleteFileJob"),
                                        QStringLiteral("Delete"), handle);
    if (!checked)
        co_return -1;
    co_return co_await API::deleteFileJob(*checked, handle);
}

// `filePaths` from the top of the fs, as the explorer records them.
inline QCoro::Task<qint64> deleteMultipleFilesJob(QString fs, QString folder, QStringList filePaths,
                                                  QPointer<QObject> handle)
{
    const QString method = QStringLiteral("deleteMultipleFilesJob");
    // The folder is judged apart from its files and only as written to, since the files in it are
    // what gets destroyed.
    const auto in = co_await place(PlaceGuard::Action::writeOnly, fs, folder, method, QStringLiteral("Delete"), handle);
    if (!in)
        co_return -1;
    QList<CheckedPlace> checked;
    // All files are judged before the one job starts. With three paths and the second refused, the
    // third is not looked at, -1 is returned and the first file is not deleted either. An empty
    // list passes with the folder's check alone.
    for (const QString &path : filePaths) {
        const auto file =
            co_await place(PlaceGuard::Action::destroyFile, fs, path, method, QStringLiteral("Delete"), handle);
        if (!file)
            co_return -1;
        checked.append(*file);
    }
    co_return co_await API::deleteMultipleFilesJob(*in, checked, handle);
}

// `wholeRemote`: the user chose the remote's whole root in a dialog that
// says so.
inline QCoro::Task<qint64> purgeJob(QString fs, QString remote, QPointer<QObject> handle, bool wholeRemote = false)
{
    // The flag changes only the action the guard judges by; the place and the final call stay the
    // same. The default is the plain `destroy`, so a caller has to ask for the whole remote
    // explicitly. The method is named deleteDirectoryJob to the check, not purgeJob.
    const auto checked =
        co_await place(wholeRemote ? PlaceGuard::Action::purgeWholeRemote : PlaceGuard::Action::destroy, fs, remote,
                       QStringLiteral("deleteDirectoryJob"), QStringLiteral("Delete"), handle);
    if (!checked)
        co_return -1;
    co_return co_await API::purgeJob(*checked, handle);
}

// `async` comes last and defaults to false, unlike in copyFileJob, where it stands before the type
// and must be given.
inline QCoro::Task<qint64> createDirectoryJob(QString fs, QString remote, JobGroupType type, QPointer<QObject> handle,
                                              bool async = false)
{
    const auto checked = co_await place(PlaceGuard::Action::writeOnly, fs, remote, QStringLiteral("createDirectoryJob"),
                                        jobGroupTypeText(type), handle);
    if (!checked)
        co_return -1;
    co_return co_await API::createDirectoryJob(*checked, type, handle, async);
}

inline QCoro::Task<qint64> deleteEmptyDirectoryJob(QString fs, QString remote, QPointer<QObject> handle)
{
    // Judged by the same action as a purge without `wholeRemote`, although the call is meant for
    // an empty folder.
    const auto checked = co_await place(PlaceGuard::Action::destroy, fs, remote,
                                        QStringLiteral("deleteEmptyDirectoryJob"), QStringLiteral("Delete"), handle);
    if (!checked)
        co_return -1;
    co_return co_await API::deleteEmptyDirectoryJob(*checked, handle);
}

// The duplicate names of `folder` (a one-text place: "left:docs", "/abs")
// renamed by rclone's dedupe, the folder judged as the explorer judges it.
// A refused place is reported as the application reports it and ends as a
// failure without rclone's text.
inline QCoro::Task<API::CommandOutcome> dedupeWithCoreCommand(QString folder, QPointer<QObject> handle = {})
{
    const QString method = QStringLiteral("dedupeWithCoreCommand");
    const QString operation = QStringLiteral("Rename duplicates");
    RootGuard::Hit hit;
    // Reading and judging are separate steps here because the folder is one text and the guard
    // wants a single Place; `hit` receives the reason when the text cannot be read as one.
    const std::optional<Place> read = Place::parse(connection(), folder, &hit);
    if (!read) {
        // The guard has not run yet at this point, so the refusal is reported by hand, with the
        // action, method and operation the check below would use.
        API::reportRefusal(hit, PlaceGuard::actionText(PlaceGuard::Action::writeInto), method, operation, handle);
        co_return API::CommandOutcome{QString(), QString()};
    }
    const std::optional<CheckedPlace> checked =
        co_await API::checkedPlace(PlaceGuard::Action::writeInto, *read, method, operation, handle);
    // No second report here: checkedPlace was given the method, operation and handle for its own.
    if (!checked)
        co_return API::CommandOutcome{QString(), QString()};
    co_return co_await API::dedupeWithCoreCommand(*checked);
}

} // namespace Placed
