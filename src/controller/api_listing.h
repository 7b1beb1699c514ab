#pragma once

#include "controller/api.h"
#include "model/file_item.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// rclone's "error" text of a failed reply, when its body carries one (cut
// to API::kBodyExcerptLimit).
std::optional<QString> rcloneErrorText(const API::Reply &reply);

// API::tryFetchChildFileItems that also hands back the fault of a failed
// listing: the last attempt's, rclone's own error text where it sent one.
// `failure` may be null; it must outlive the call. Replies of 256 KB and
// more are decoded on a worker thread, so the UI loop keeps running while
// a folder of 100,000 entries is decoded.
QCoro::Task<std::optional<QList<FileItemPtr>>> fetchChildFileItemsOrFailure(FileItemPtr folder, bool dirsOnly,
                                                                            bool filesOnly,
                                                                            std::optional<QString> hashType,
                                                                            int maxRetries, bool useCache,
                                                                            QString *failure);

// Reads one operations/list reply into the caller's own form; false and
// `error` set when the reply is malformed. It is called once per attempt
// (each call starts afresh), for big replies on a worker thread while the
// caller waits.
using ListingDecoder = std::function<bool(const QByteArray &body, QString *error)>;

// The listing of fetchChildFileItemsOrFailure (same request, retries, logs,
// worker thread for big replies and `failure`) without the cache, handing
// the reply to `decode`; true once a reply was decoded. With
// MimeTypes::Omitted rclone is asked for no MIME types (a smaller reply,
// sooner); `decode` must then accept entries without one. `timing` is Long
// or LongOwnConnections.
QCoro::Task<bool> fetchListing(FileItemPtr folder, bool dirsOnly, bool filesOnly, std::optional<QString> hashType,
                               FileItem::MimeTypes mimeTypes, API::Timing timing, int maxRetries,
                               ListingDecoder decode, QString *failure);
