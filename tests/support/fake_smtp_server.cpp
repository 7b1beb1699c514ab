/*
 * Serves SMTP sessions that can switch to TLS, and generates the keys and certificates for it with
 * OpenSSL. Each accepted connection gets a QSslSocket and a SmtpSession, which cuts the input into
 * CRLF lines and passes them through a small state machine: message data first, then a pending
 * AUTH step, then commands. Sessions look up the server's public settings at the moment they need
 * them and append to its lists, so a changed setting also affects sessions already open.
 */
#include "fake_smtp_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

QByteArray pemOf(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    // The pointer leads into memory the BIO owns, so the bytes must be copied into the QByteArray
    // before BIO_free().
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(n));
    BIO_free(bio);
    return out;
}

QByteArray pemOf(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase, so the key is written unencrypted and QSslKey can load it
    // without asking for one.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(n));
    BIO_free(bio);
    return out;
}

// The caller owns the key and must release it with EVP_PKEY_free().
EVP_PKEY *newKey()
{
    return EVP_RSA_gen(2048);
}

// Adds one extension from its OpenSSL config text. X509_add_ext() stores a copy, which is why the
// local extension is freed here; -1 appends it after those already present.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Null for issuer and issuerKey makes a self-signed certificate: its own name becomes the issuer
// and its own key signs. The caller frees the result and keeps ownership of the keys.
X509 *newCert(EVP_PKEY *key, const char *cn, long serial, X509 *issuer, EVP_PKEY *issuerKey, bool ca)
{
    X509 *cert = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from one hour ago until 30 days ahead, so a slightly slow clock doesn't make a new
    // certificate look not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509 *iss = issuer ? issuer : cert;
    if (ca) {
        addExtension(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, iss, NID_basic_constraints, "CA:FALSE");
        // Clients match the host they dialled against these entries, and the address needs an IP
        // entry, not a DNS one. The rogue certificate gets the same names, so it fails on trust
        // and not on a name mismatch.
        addExtension(cert, iss, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(cert, iss, NID_ext_key_usage, "serverAuth");
    }
    // Signing must come last, as the signature covers the fields and extensions set above.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Builds the CA, the server certificate it signs and the self-signed rogue one. The CA's private
// key is freed without being exported, so no further certificates can be signed with it later.
TestCertificates makeCertificates()
{
    TestCertificates c;
    EVP_PKEY *caKey = newKey();
    X509 *ca = newCert(caKey, "Tarnvale Test CA", 1, nullptr, nullptr, true);
    EVP_PKEY *serverKey = newKey();
    X509 *server = newCert(serverKey, "127.0.0.1", 2, ca, caKey, false);
    EVP_PKEY *rogueKey = newKey();
    X509 *rogue = newCert(rogueKey, "127.0.0.1", 3, nullptr, nullptr, false);
    c.caPem = pemOf(ca);
    c.serverCertPem = pemOf(server);
    c.serverKeyPem = pemOf(serverKey);
    c.rogueCertPem = pemOf(rogue);
    c.rogueKeyPem = pemOf(rogueKey);
    X509_free(ca);
    X509_free(server);
    X509_free(rogue);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(rogueKey);
    return c;
}

// One SMTP session.
class SmtpSession : public QObject {
public:
    // The session is a child of its socket, so the deleteLater() on disconnect removes both. In
    // SMTP the server speaks first, hence the greeting here.
    SmtpSession(FakeSmtpServer *server, QSslSocket *socket) : QObject(socket), _server(server), _socket(socket)
    {
        connect(socket, &QSslSocket::readyRead, this, [this] { onRead(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        send("220 fake.smtp.test ESMTP ready");
    }

private:
    void send(const QByteArray &line) { _socket->write(line + "\r\n"); }

    void onRead()
    {
        // Input may arrive in pieces: after "EHLO a\r\nMAI" the first line is handled and "MAI"
        // waits in the buffer for the rest.
        _buffer += _socket->readAll();
        qsizetype end;
        while ((end = _buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = _buffer.left(end);
            _buffer.remove(0, end + 2);
            handle(line);
            // The switch happens here, after handle() has written its 220 reply in plain text.
            // Input left in the buffer came unencrypted and is thrown away, so it can't pass for
            // TLS traffic. Certificate and key must be set before startServerEncryption(); later
            // lines arrive decrypted through readyRead.
            if (_startTls) {
                _startTls = false;
                _buffer.clear();
                const TestCertificates &c = TestCertificates::get();
                const bool rogue = _server->useRogueCertificate;
                _socket->setLocalCertificate(QSslCertificate(rogue ? c.rogueCertPem : c.serverCertPem));
                _socket->setPrivateKey(QSslKey(rogue ? c.rogueKeyPem : c.serverKeyPem, QSsl::Rsa));
                _socket->startServerEncryption();
                return;
            }
        }
    }

    void handle(const QByteArray &line)
    {
        // Checked before everything else, so message lines that look like commands stay text and
        // don't enter the commands list.
        if (_inData) {
            if (line == ".") {
                _inData = false;
                _message.encrypted = _socket->isEncrypted();
                _message.user = _user;
                _message.password = _password;
                _server->messages << _message;
                // Starts the next mail of the same session with no sender, recipients or data left
                // over; the login lives in the session and is copied into each message.
                _message = {};
                send("250 2.0.0 queued");
                return;
            }
            // Undoes the client's dot-stuffing: "..x" becomes ".x", while a lone "." has already
            // ended the message above.
            _message.data += (line.startsWith("..") ? line.mid(1) : line) + "\r\n";
            return;
        }
        _server->commands << line;
        // _authStep names the line awaited: 1 the PLAIN payload, 2 the LOGIN user, 3 the LOGIN
        // password, 0 an ordinary command. Such a line is taken as payload whatever it says.
        if (_authStep == 1) { // PLAIN payload
            _authStep = 0;
            checkPlain(line);
            return;
        }
        if (_authStep == 2) { // LOGIN user
            _user = QByteArray::fromBase64(line);
            _authStep = 3;
            send("334 UGFzc3dvcmQ6");
            return;
        }
        if (_authStep == 3) {
            _password = QByteArray::fromBase64(line);
            _authStep = 0;
            finishAuth();
            return;
        }
        const QByteArray upper = line.toUpper();
        if (upper.startsWith("EHLO") || upper.startsWith("HELO")) {
            QList<QByteArray> lines{"250-fake.smtp.test"};
            // Left out once the socket is encrypted, so the EHLO a client repeats after the
            // upgrade no longer lists it. In replies, "250-" announces further lines and "250 "
            // marks the last.
            if (_server->offerStartTls && !_socket->isEncrypted())
                lines << "250-STARTTLS";
            lines << "250-AUTH PLAIN LOGIN" << "250 8BITMIME";
            for (const QByteArray &l : lines)
                send(l);
        } else if (upper == "STARTTLS") {
            if (!_server->offerStartTls || _socket->isEncrypted()) {
                send("502 5.5.1 not offered");
                return;
            }
            send("220 2.0.0 ready to start TLS");
            // Only sets a flag; onRead() starts the encryption when this call returns.
            _startTls = true;
        } else if (upper.startsWith("AUTH PLAIN")) {
            const QByteArray arg = line.mid(10).trimmed();
            // The payload may follow on the same line or, after an empty 334 challenge, come as
            // the next line; both ways end in checkPlain().
            if (arg.isEmpty()) {
                _authStep = 1;
                send("334 ");
            } else {
                checkPlain(arg);
            }
        } else if (upper.startsWith("AUTH LOGIN")) {
            _authStep = 2;
            send("334 VXNlcm5hbWU6");
        } else if (upper.startsWith("MAIL FROM:")) {
            if (!_authed) {
                send("530 5.7.0 authentication required");
                return;
            }
            _message.from = line.mid(10).trimmed();
            send("250 2.1.0 ok");
        } else if (upper.startsWith("RCPT TO:")) {
            _message.recipients << line.mid(8).trimmed();
            send("250 2.1.5 ok");
        } else if (upper == "DATA") {
            _inData = true;
            send("354 end with <CRLF>.<CRLF>");
        } else if (upper == "QUIT") {
            send("221 2.0.0 bye");
            _socket->disconnectFromHost();
        } else if (upper == "RSET" || upper == "NOOP") {
            send("250 ok");
        } else {
            send("500 5.5.2 unknown command");
        }
    }

    void checkPlain(const QByteArray &b64)
    {
        // The payload is identity, user and password separated by NUL bytes, so "\0u\0p" splits
        // into "", "u" and "p". value() returns an empty array for a missing part, so a malformed
        // payload can't index past the end.
        const QList<QByteArray> parts = QByteArray::fromBase64(b64).split('\0');
        _user = parts.value(1);
        _password = parts.value(2);
        finishAuth();
    }

    void finishAuth()
    {
        // Both must match exactly, case included. A failed attempt also cancels an earlier
        // success, but the session stays open for another try.
        _authed = _user == _server->expectedUser && _password == _server->expectedPassword;
        send(_authed ? "235 2.7.0 authenticated" : "535 5.7.8 bad credentials");
    }

    FakeSmtpServer *_server;
    QSslSocket *_socket;
    QByteArray _buffer;
    bool _inData = false;
    bool _startTls = false;
    bool _authed = false;
    int _authStep = 0;
    QByteArray _user, _password;
    FakeSmtpServer::Message _message;
};

} // namespace

const TestCertificates &TestCertificates::get()
{
    // A function-local static is initialised once, even with several threads calling. The first
    // call generates three RSA keys and can be noticeably slower than later ones.
    static const TestCertificates c = makeCertificates();
    return c;
}

FakeSmtpServer::FakeSmtpServer(QObject *parent) : QTcpServer(parent) {}

bool FakeSmtpServer::listen()
{
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

// Replaces the default, which would create a plain QTcpSocket that can't be upgraded to TLS. The
// socket starts unencrypted and isn't queued, so nextPendingConnection() doesn't return it.
void FakeSmtpServer::incomingConnection(qintptr handle)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    ++sessions;
    new SmtpSession(this, socket);
}
