/*
 * Delivers one rendered message through libcurl on a thread of its own while the calling coroutine
 * waits. send() runs prepare() on the caller's thread, perform() on the worker, and reads result()
 * only after the worker has finished, so the transfer object is handed from one thread to the
 * other without a lock. Refusals found in prepare() return before any thread is started. The
 * transfer is jointly owned by the coroutine and the worker, and its libcurl handles are released
 * by whichever comes first, the end of perform() or the destructor.
 */
#include "service/messaging/smtp_client.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include "util/curl_library.h"

#include <cstring>

#include <qcoro6/qcoro/qcorosignal.h>

namespace {

// Read during prepare(), so a change affects later transfers, not one already set up.
QString &caFileOverride()
{
    static QString path;
    return path;
}

// One transfer. libcurl's SMTP client waits for the server's answer to the
// end of the message inside its own call even in its multi interface, so
// the whole dialogue runs on a worker thread of its own and the event loop
// never waits for the server.
class SmtpTransfer {
public:
    explicit SmtpTransfer(SmtpSendRequest request) : _request(std::move(request)) {}
    ~SmtpTransfer() { cleanup(); }

    // Sets the transfer up; a refusal before any connection comes back as the
    // result at once.
    std::optional<SmtpSendResult> prepare()
    {
        if (!curlLibrary().error.isEmpty())
            return SmtpSendResult{false, curlLibrary().error};
        // Building the address from parts, with strict host parsing, keeps text in the host
        // setting from being read as another part of the URL. A "/" or "@" in the setting is
        // refused explicitly as well.
        QUrl url;
        url.setScheme(QStringLiteral("smtp"));
        url.setHost(_request.host.trimmed(), QUrl::StrictMode);
        url.setPort(_request.port);
        if (!url.isValid() || url.host().isEmpty() || _request.host.contains(QLatin1Char('/'))
            || _request.host.contains(QLatin1Char('@')))
            return SmtpSendResult{false, QStringLiteral("Invalid SMTP host: ") + _request.host};
        _url = url.toString(QUrl::FullyEncoded).toUtf8();
        _user = _request.username.toUtf8();
        _password = _request.password.toUtf8();
        _from = QByteArray("<") + _request.envelopeFrom.toUtf8() + ">";
        for (const QString &r : std::as_const(_request.recipients)) {
            const QByteArray rcpt = QByteArray("<") + r.toUtf8() + ">";
            _rcptStore.push_back(rcpt);
        }
        // libcurl copies each string into the list, but the handle only points to the list itself,
        // which must therefore stay until the handle is cleaned up.
        for (const QByteArray &r : _rcptStore)
            _rcpts = curlLibrary().slistAppend(_rcpts, r.constData());

        _easy = curlLibrary().easyInit();
        if (!_easy)
            return SmtpSendResult{false, QStringLiteral("Cannot start the SMTP client.")};
        // Cleared so that perform() can tell an unwritten buffer from a message.
        _error[0] = '\0';
        curlLibrary().easySetopt(_easy, CURLOPT_URL, _url.constData());
        curlLibrary().easySetopt(_easy, CURLOPT_PROTOCOLS_STR, "smtp");
        // The smtp scheme starts in plain text; this level makes libcurl give up when the upgrade
        // to TLS fails, instead of carrying on unencrypted.
        curlLibrary().easySetopt(_easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curlLibrary().easySetopt(_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 makes libcurl compare the certificate's name with the host.
        curlLibrary().easySetopt(_easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFileOverride().isEmpty()) {
            _ca = caFileOverride().toLocal8Bit();
            curlLibrary().easySetopt(_easy, CURLOPT_CAINFO, _ca.constData());
            // Takes away the default certificate directory too, so that only the given file
            // counts.
            curlLibrary().easySetopt(_easy, CURLOPT_CAPATH, nullptr);
        }
        curlLibrary().easySetopt(_easy, CURLOPT_USERNAME, _user.constData());
        curlLibrary().easySetopt(_easy, CURLOPT_PASSWORD, _password.constData());
        curlLibrary().easySetopt(_easy, CURLOPT_MAIL_FROM, _from.constData());
        curlLibrary().easySetopt(_easy, CURLOPT_MAIL_RCPT, _rcpts);
        // Upload mode is what makes libcurl send a mail with the sender and recipients set above.
        curlLibrary().easySetopt(_easy, CURLOPT_UPLOAD, 1L);
        curlLibrary().easySetopt(_easy, CURLOPT_READFUNCTION, &SmtpTransfer::readPayload);
        curlLibrary().easySetopt(_easy, CURLOPT_READDATA, this);
        // libcurl's option call is variadic and converts nothing, so each number needs the exact
        // type: curl_off_t here, long (the L suffix) for the others.
        curlLibrary().easySetopt(_easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(_request.message.size()));
        curlLibrary().easySetopt(_easy, CURLOPT_ERRORBUFFER, _error);
        // In seconds: 30 for connecting, 120 for the whole transfer including the connection.
        curlLibrary().easySetopt(_easy, CURLOPT_CONNECTTIMEOUT, 30L);
        curlLibrary().easySetopt(_easy, CURLOPT_TIMEOUT, 120L);
        // Signals would reach the whole process, so libcurl must not use them for timeouts on a
        // worker thread.
        curlLibrary().easySetopt(_easy, CURLOPT_NOSIGNAL, 1L);
        curlLibrary().easySetopt(_easy, CURLOPT_VERBOSE, 0L);
        return std::nullopt;
    }

    // Runs on the worker thread.
    void perform()
    {
        // Blocks until the dialogue ends or a timeout strikes.
        const CURLcode code = curlLibrary().easyPerform(_easy);
        long response = 0;
        curlLibrary().easyGetinfo(_easy, CURLINFO_RESPONSE_CODE, &response);
        if (code == CURLE_OK) {
            _result = {true, QString()};
        } else {
            // Prefers libcurl's detailed text and falls back to the general one for the code. A
            // server reply of 400 or above is put in front, as in "535: Login denied"; a lower
            // one, such as 250, was not a refusal and is left out.
            QString text = QString::fromUtf8(_error).trimmed();
            if (text.isEmpty())
                text = QString::fromUtf8(curlLibrary().easyStrerror(code));
            if (response >= 400)
                text = QString::number(response) + QStringLiteral(": ") + text;
            _result = {false, text};
        }
        // Must come last, because the response code is read from the handle that this frees.
        cleanup();
    }

    SmtpSendResult result() const { return _result; }

private:
    // libcurl calls this repeatedly until it returns 0. With a buffer of 65536 bytes, a message of
    // 100000 goes out as 65536, then 34464, then 0 for the end.
    static size_t readPayload(char *buffer, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<SmtpTransfer *>(self);
        const size_t room = size * count;
        const qsizetype left = t->_request.message.size() - t->_sent;
        const size_t n = std::min<size_t>(room, size_t(std::max<qsizetype>(left, 0)));
        if (n > 0) {
            std::memcpy(buffer, t->_request.message.constData() + t->_sent, n);
            t->_sent += qsizetype(n);
        }
        return n;
    }

    // Can run twice, after perform() and again in the destructor: exchanging each pointer for null
    // makes the second run free nothing. The handle goes before the recipient list it points to.
    void cleanup()
    {
        if (_easy)
            curlLibrary().easyCleanup(std::exchange(_easy, nullptr));
        if (_rcpts)
            curlLibrary().slistFreeAll(std::exchange(_rcpts, nullptr));
        // The password leaves memory with the transfer.
        _password.fill('\0');
    }

    SmtpSendRequest _request;
    QByteArray _url, _user, _password, _from, _ca;
    std::vector<QByteArray> _rcptStore;
    curl_slist *_rcpts = nullptr;
    CURL *_easy = nullptr;
    // libcurl writes here during the transfer and requires at least CURL_ERROR_SIZE bytes.
    char _error[CURL_ERROR_SIZE];
    qsizetype _sent = 0;
    SmtpSendResult _result;
};

// Lives in the thread that calls send() and passes on the worker's end there. The coroutine waits
// on this object because the QThread deletes itself once finished.
class SmtpWorkerEnd : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

} // namespace

namespace SmtpClient {

QCoro::Task<SmtpSendResult> send(SmtpSendRequest request)
{
    // Shared with the worker, which may outlive an abandoned wait.
    auto transfer = std::make_shared<SmtpTransfer>(std::move(request));
    if (auto refused = transfer->prepare())
        co_return *refused;
    // The lambda's copy of the pointer keeps the transfer alive until the thread object is gone,
    // even if the coroutine is destroyed first.
    QThread *worker = QThread::create([transfer] { transfer->perform(); });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Queued to this thread, so the end is seen even when the worker is done
    // before the wait below begins.
    auto ended = std::make_unique<SmtpWorkerEnd>();
    QObject::connect(worker, &QThread::finished, ended.get(), &SmtpWorkerEnd::ended, Qt::QueuedConnection);
    // Started only after both connections exist, so that a very short run cannot finish unnoticed.
    worker->start();
    co_await qCoro(ended.get(), &SmtpWorkerEnd::ended);
    co_return transfer->result();
}

void setCaFileForTesting(const QString &path)
{
    caFileOverride() = path;
}

} // namespace SmtpClient

#include "smtp_client.moc"
