/*
 * Sends one mail through libcurl without blocking the event loop. send() owns a transfer object:
 * prepare() checks the host and configures the curl handles, start() runs a timer, and each tick
 * lets drive() advance the dialogue. When curl has nothing left running, drive() stores the
 * result, frees the handles and emits finished(), which resumes send(). prepare() has to succeed
 * before start(), because drive() uses the handles it creates.
 */
#include "util/messaging/smtp_client.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include <qcoro6/qcoro/qcorosignal.h>

namespace {

// Shared by all transfers of the process and read during prepare(), so a change affects later
// sends and not one already set up.
QString &caFileOverride()
{
    static QString path;
    return path;
}

void ensureCurlInit()
{
    // Concurrent first sends wait here until a single initialisation is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer driven by a short timer on the event loop through curl's
// multi interface, so the TLS handshake and the SMTP dialogue never block.
class SmtpTransfer : public QObject {
    Q_OBJECT
public:
    explicit SmtpTransfer(SmtpSendRequest request) : _request(std::move(request)) {}
    ~SmtpTransfer() override { cleanup(); }

    // Sets the transfer up; a refusal before any connection comes back as the
    // result at once.
    std::optional<SmtpSendResult> prepare()
    {
        ensureCurlInit();
        QUrl url;
        url.setScheme(QStringLiteral("smtp"));
        url.setHost(_request.host.trimmed(), QUrl::StrictMode);
        url.setPort(_request.port);
        // Refusing here leaves the curl handles null, which cleanup() copes with.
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
        // Appending to a null list creates it, and curl copies each string into its node.
        for (const QByteArray &r : _rcptStore)
            _rcpts = curl_slist_append(_rcpts, r.constData());

        _easy = curl_easy_init();
        _multi = curl_multi_init();
        // If just one of the two handles was created, the destructor frees it through cleanup().
        if (!_easy || !_multi)
            return SmtpSendResult{false, QStringLiteral("Cannot start the SMTP client.")};
        // An untouched buffer then reads as empty text, which makes drive() fall back to curl's
        // generic message.
        _error[0] = '\0';
        curl_easy_setopt(_easy, CURLOPT_URL, _url.constData());
        curl_easy_setopt(_easy, CURLOPT_PROTOCOLS_STR, "smtp");
        // TLS is required: the transfer fails rather than sending the login over an unencrypted
        // connection.
        curl_easy_setopt(_easy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate names the host; the option above checks the
        // chain that vouches for it.
        curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFileOverride().isEmpty()) {
            _ca = caFileOverride().toLocal8Bit();
            curl_easy_setopt(_easy, CURLOPT_CAINFO, _ca.constData());
            // Switches off the certificate directory, so the override file is not supplemented by
            // it.
            curl_easy_setopt(_easy, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(_easy, CURLOPT_USERNAME, _user.constData());
        curl_easy_setopt(_easy, CURLOPT_PASSWORD, _password.constData());
        curl_easy_setopt(_easy, CURLOPT_MAIL_FROM, _from.constData());
        // curl keeps just the pointers to this list, to the error buffer and to this object, so
        // all three have to outlive the easy handle.
        curl_easy_setopt(_easy, CURLOPT_MAIL_RCPT, _rcpts);
        curl_easy_setopt(_easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(_easy, CURLOPT_READFUNCTION, &SmtpTransfer::readPayload);
        curl_easy_setopt(_easy, CURLOPT_READDATA, this);
        curl_easy_setopt(_easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(_request.message.size()));
        curl_easy_setopt(_easy, CURLOPT_ERRORBUFFER, _error);
        // Together with the overall limit below, this bounds the wait: a silent server ends in an
        // error and send() still resumes.
        curl_easy_setopt(_easy, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(_easy, CURLOPT_TIMEOUT, 120L);
        // Keeps curl from using signals for its timeouts, which does not suit a program with
        // several threads.
        curl_easy_setopt(_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(_easy, CURLOPT_VERBOSE, 0L);
        // Nothing is sent yet; the connection begins with the first curl_multi_perform() in
        // drive().
        curl_multi_add_handle(_multi, _easy);
        return std::nullopt;
    }

    void start()
    {
        connect(&_timer, &QTimer::timeout, this, &SmtpTransfer::drive);
        // The first tick needs the event loop, so finished() cannot come before send() has begun
        // to wait for it.
        _timer.start(5);
    }

    SmtpSendResult result() const { return _result; }

Q_SIGNALS:
    void finished();

private:
    // curl calls this repeatedly for the next slice of the message, and a return of 0 ends the
    // data. With 40000 bytes and room for 16384, the calls return 16384, 16384, 7232 and then 0.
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

    void drive()
    {
        // After the end the handles are null, so a further tick must not reach curl.
        if (_done)
            return;
        int running = 0;
        curl_multi_perform(_multi, &running);
        // The multi handle holds a single transfer, so a count of zero means that it has ended,
        // well or badly.
        if (running > 0)
            return;
        int queued = 0;
        CURLcode code = CURLE_OK;
        while (CURLMsg *msg = curl_multi_info_read(_multi, &queued)) {
            if (msg->msg == CURLMSG_DONE)
                code = msg->data.result;
        }
        // Has to be read before cleanup() frees the easy handle.
        long response = 0;
        curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &response);
        _done = true;
        _timer.stop();
        if (code == CURLE_OK) {
            _result = {true, QString()};
        } else {
            QString text = QString::fromUtf8(_error).trimmed();
            if (text.isEmpty())
                text = QString::fromUtf8(curl_easy_strerror(code));
            // Puts the server's code in front, so code 535 with the text "Login denied" becomes
            // "535: Login denied".
            if (response >= 400)
                text = QString::number(response) + QStringLiteral(": ") + text;
            _result = {false, text};
        }
        cleanup();
        // Comes last because the resumed send() owns this object and may destroy it.
        Q_EMIT finished();
    }

    void cleanup()
    {
        // curl wants the easy handle detached before either handle is freed, and the recipient
        // list has to stay until the easy handle is gone. Setting each pointer to null lets the
        // destructor run this again after drive() has done so.
        if (_multi && _easy)
            curl_multi_remove_handle(_multi, _easy);
        if (_easy)
            curl_easy_cleanup(std::exchange(_easy, nullptr));
        if (_multi)
            curl_multi_cleanup(std::exchange(_multi, nullptr));
        if (_rcpts)
            curl_slist_free_all(std::exchange(_rcpts, nullptr));
        // The password leaves memory with the transfer.
        _password.fill('\0');
    }

    SmtpSendRequest _request;
    QByteArray _url, _user, _password, _from, _ca;
    std::vector<QByteArray> _rcptStore;
    curl_slist *_rcpts = nullptr;
    CURL *_easy = nullptr;
    CURLM *_multi = nullptr;
    char _error[CURL_ERROR_SIZE];
    qsizetype _sent = 0;
    QTimer _timer;
    bool _done = false;
    SmtpSendResult _result;
};

} // namespace

namespace SmtpClient {

QCoro::Task<SmtpSendResult> send(SmtpSendRequest request)
{
    auto transfer = std::make_unique<SmtpTransfer>(std::move(request));
    if (auto refused = transfer->prepare())
        co_return *refused;
    transfer->start();
    co_await qCoro(transfer.get(), &SmtpTransfer::finished);
    co_return transfer->result();
}

void setCaFileForTesting(const QString &path)
{
    caFileOverride() = path;
}

} // namespace SmtpClient

#include "smtp_client.moc"
