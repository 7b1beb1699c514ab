#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

// Sends one message over SMTP through libcurl, without blocking the event
// loop: a plain connection that must be upgraded with STARTTLS (a server
// that does not offer it is refused before anything is sent), the server's
// certificate and host name verified, then a login with user name and
// password. Nothing is written to the log; the password never appears in a
// result.
struct SmtpSendRequest {
    QString host;
    int port = 587;
    QString username;
    QString password;
    QString envelopeFrom;
    QStringList recipients;
    QByteArray message; // the rendered message (MailMessage::render)
};

struct SmtpSendResult {
    bool success = false;
    QString message; // "" on success; else the server's code and text, or the client's error
};

namespace SmtpClient {

QCoro::Task<SmtpSendResult> send(SmtpSendRequest request);

// Trusts the certificates of this PEM file instead of the system's (tests
// with a certificate authority of their own); empty restores the system's.
void setCaFileForTesting(const QString &path);

} // namespace SmtpClient
