#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>

// Certificates made for a test run: a certificate authority of the test's own
// and a server certificate it signed for 127.0.0.1 and localhost, plus a
// self-signed certificate for the same names that no authority vouches for.
struct TestCertificates {
    QByteArray caPem;
    QByteArray serverCertPem, serverKeyPem;
    QByteArray rogueCertPem, rogueKeyPem;
    static const TestCertificates &get(); // made once per process
};

// An SMTP server on 127.0.0.1 speaking enough real SMTP for a client that
// upgrades with STARTTLS and logs in (AUTH PLAIN or LOGIN): greeting, EHLO,
// STARTTLS, AUTH, MAIL FROM, RCPT TO, DATA, QUIT. Every accepted message is
// recorded with whether it came over TLS and the login it came with.
class FakeSmtpServer : public QTcpServer {
    Q_OBJECT
public:
    struct Message {
        QByteArray from;
        QList<QByteArray> recipients;
        QByteArray data; // dot-unstuffed, CRLF line ends
        bool encrypted = false;
        QByteArray user, password;
    };

    explicit FakeSmtpServer(QObject *parent = nullptr);
    bool listen();

    // Whether EHLO offers STARTTLS (default true).
    bool offerStartTls = true;
    // Serve the self-signed certificate instead of the one the test CA signed.
    bool useRogueCertificate = false;
    // The only login accepted.
    QByteArray expectedUser = "mailer@example.test";
    QByteArray expectedPassword = "app-secret";

    QList<Message> messages;
    // Every command line the server read (AUTH payloads included).
    QList<QByteArray> commands;
    int sessions = 0;

protected:
    void incomingConnection(qintptr handle) override;
};
