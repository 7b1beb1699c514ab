#pragma once

#include <QString>
#include <QUrl>

// Rules for the addresses of the outside services the messaging code talks
// to (the e-mail relay, the chat APIs): https anywhere, plain http only to
// this machine (the loopback fakes of the tests).
namespace ServiceAddress {

// Whether requests may go to `url`: a valid https address, or an http
// address whose host is a loopback address or "localhost".
bool isAllowed(const QUrl &url);

// `base` with `path` appended after exactly one "/".
QUrl join(const QString &base, const QString &path);

// `text` with every occurrence of `secret` replaced by "***" (nothing
// replaced for an empty secret). Used on every error text that may carry a
// request address holding a token.
QString redact(QString text, const QString &secret);

} // namespace ServiceAddress
