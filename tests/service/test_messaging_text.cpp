/*
 * Feeds fixed inputs to the static helpers of TelegramText, MailText and ServiceAddress and to
 * MailMessage::render(), and compares the returned text; nothing is sent. A slot with a _data
 * partner runs once per row of that table and reads the columns by name through QFETCH, so column
 * names and types must agree between the two. The slots share no state and do not depend on their
 * order.
 */
#include "test_env.h"

#include "service/messaging/mail_message.h"
#include "service/messaging/service_address.h"
#include "service/messaging/telegram_text.h"

#include <algorithm>

// The text rules of the messaging services: byte texts, remote texts, the
// pieces long chat messages are sent in, the header and address rules of
// e-mail, and which service addresses may be used.
class TestMessagingText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix a display of about three significant digits in steps of 1024: two decimals
    // below 10, one for tens, none from 100 on. 1536 / 1024 = 1.5 is therefore shown as "1.50 KB".
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("few bytes keep two decimals") << qint64(5) << "5.00 B";
        QTest::newRow("below 1024") << qint64(1023) << "1023 B";
        QTest::newRow("kilobytes") << qint64(1536) << "1.50 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1.00 MB";
        QTest::newRow("tens keep one decimal") << qint64(15 * 1024) << "15.0 KB";
        // 2 * 2^60 bytes are 2048 * 2^50; PB is the largest unit, so the number grows past 1023
        // instead of moving to a further one.
        QTest::newRow("beyond PB stays in PB") << qint64(2) * (qint64(1) << 60) << "2048 PB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TelegramText::formatBytes(bytes), text);
    }

    void joinRemoteAndPath_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("leading slash dropped") << "gdrive" << "/docs" << "gdrive:docs";
        QTest::newRow("drive letter") << "C" << "Users/a" << "C:Users/a";
        QTest::newRow("no path") << "gdrive" << "" << "gdrive:";
        // Without a remote the colon goes too, while the leading slash is still dropped; only when
        // both parts are empty does the "-" of the next row stand in.
        QTest::newRow("no remote") << "" << "/x" << "x";
        QTest::newRow("nothing") << "" << "" << "-";
    }
    void joinRemoteAndPath()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(QString, text);
        QCOMPARE(TelegramText::joinRemoteAndPath(remote, path), text);
    }

    void chunksCutAtTheLimitsAndLineBreaks()
    {
        // The default limit is inclusive: 3800 units stay one piece, and one more unit gives
        // pieces of 3800 and 1.
        const QString exact(3800, QLatin1Char('a'));
        QCOMPARE(TelegramText::chunks(exact), QStringList{exact});

        const QString over(3801, QLatin1Char('b'));
        const QStringList two = TelegramText::chunks(over);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two[0].size(), 3800);
        QCOMPARE(two[1].size(), 1);

        // A line break within the first 200 characters is not used.
        const QString early = QString(100, QLatin1Char('c')) + QLatin1Char('\n') + QString(3800, QLatin1Char('c'));
        // The break sits at index 100, so the cut falls at the full limit and the break stays
        // inside the first piece.
        QCOMPARE(TelegramText::chunks(early).first().size(), 3800);

        // A later one ends the piece; the next begins with it (its trailing
        // white space is trimmed only at the end of a piece).
        const QString late = QString(3000, QLatin1Char('d')) + QStringLiteral("  \n") + QString(1000, QLatin1Char('e'));
        // The break is at index 3002, late enough to cut at. The first piece loses its two
        // trailing spaces and keeps 3000 units; the second is the break plus 1000 letters.
        const QStringList cut = TelegramText::chunks(late);
        QCOMPARE(cut.size(), 2);
        QCOMPARE(cut[0], QString(3000, QLatin1Char('d')));
        QCOMPARE(cut[1], QLatin1Char('\n') + QString(1000, QLatin1Char('e')));
        // Nothing is lost or repeated.
        QCOMPARE(cut.join(QString()).remove(QLatin1Char(' ')), QString(late).remove(QLatin1Char(' ')));
    }

    // A character of two UTF-16 units (an emoji), or one of several
    // (a flag, a face with a skin tone), where a piece ends stays whole in
    // one piece: the chat shows no replacement characters and no piece
    // runs past its limit.
    void chunksKeepCharactersWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        // The character that some piece must contain unbroken. The family row names none, because
        // its 11 units cannot fit a limit of 6.
        QTest::addColumn<QString>("whole");
        const QString face = QStringLiteral("😀");
        // The emoji takes units 9 and 10, so a cut at 10 would separate its surrogates; the first
        // piece has to stop at 9.
        QTest::newRow("emoji across the limit")
            << QString(9, QLatin1Char('a')) + face + QString(5, QLatin1Char('b')) << 10 << face;
        // The counterpart: units 8 and 9 end exactly at the limit.
        QTest::newRow("emoji ends at the limit")
            << QString(8, QLatin1Char('a')) + face + QString(5, QLatin1Char('b')) << 10 << face;
        // Each face has two units, so an odd limit of 7 can never be filled; a piece holds three
        // faces at most.
        QTest::newRow("emoji only") << face.repeated(12) << 7 << face;
        QTest::newRow("emoji after a line break too early to cut at")
            << QStringLiteral("ab\n") + QString(6, QLatin1Char('c')) + face + QStringLiteral("dd") << 10 << face;
        // The flag is two code points in units 8 to 11. A cut at 10 falls between them and splits
        // no surrogate pair, so checking surrogates alone would not catch it.
        QTest::newRow("flag across the limit")
            << QString(8, QLatin1Char('a')) + QStringLiteral("🇩🇪") + QStringLiteral("xyz") << 10 << QStringLiteral("🇩🇪");
        QTest::newRow("skin tone across the limit")
            << QString(7, QLatin1Char('a')) + QStringLiteral("👍🏽") + QStringLiteral("xyz") << 10 << QStringLiteral("👍🏽");
        // Longer than a piece: cut between its code points, never inside one.
        QTest::newRow("family longer than a piece")
            << QStringLiteral("a") + QStringLiteral("👨‍👩‍👧‍👦") + QStringLiteral("b") << 6 << QString();
    }
    void chunksKeepCharactersWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, whole);
        // The third argument lowers the point before which a line break is ignored, so that these
        // short texts can reach the rule; the break at index 2 still counts as too early.
        const QStringList pieces = TelegramText::chunks(text, limit, 2);
        // Makes sure a cut took place; an uncut text would meet most of the checks below without
        // testing anything.
        QVERIFY(pieces.size() > 1);
        for (const QString &piece : pieces) {
            QVERIFY2(piece.size() <= limit, qPrintable(piece));
            // A piece ending in a high surrogate or starting with a low one means that a pair was
            // split.
            QVERIFY2(!piece.isEmpty() && !piece.back().isHighSurrogate() && !piece.front().isLowSurrogate(),
                     qPrintable(piece));
            // What the chat receives (UTF-8) reads back the same.
            QCOMPARE(QString::fromUtf8(piece.toUtf8()), piece);
        }
        QCOMPARE(pieces.join(QString()).remove(QLatin1Char('\n')), QString(text).remove(QLatin1Char('\n')));
        QVERIFY(std::any_of(pieces.begin(), pieces.end(), [&](const QString &p) { return p.contains(whole); }));
    }

    // Outside text a reply quotes is cut to an excerpt, a reply to its
    // platform's limit, never inside a character of two UTF-16 units.
    void excerptsAndFittedReplies()
    {
        const QString exact(64, QLatin1Char('a'));
        QCOMPARE(TelegramText::excerpt(exact), exact);
        // The ellipsis counts towards the 64 units: 65 letters become 63 plus the mark.
        QCOMPARE(TelegramText::excerpt(exact + QLatin1Char('b')), QString(63, QLatin1Char('a')) + QStringLiteral("…"));
        // Keeping 63 units would cut the first emoji in half, so the excerpt falls back to 62
        // letters plus the mark, one short of the limit.
        const QString emoji = QString(62, QLatin1Char('a')) + QStringLiteral("😀😀");
        QCOMPARE(TelegramText::excerpt(emoji), QString(62, QLatin1Char('a')) + QStringLiteral("…"));

        QCOMPARE(TelegramText::fitted(QString(100, QLatin1Char('x')), 100), QString(100, QLatin1Char('x')));
        const QString fitted = TelegramText::fitted(QString(101, QLatin1Char('x')), 100);
        // The notice is part of the limit, so the kept text shrinks to make room for it.
        QCOMPARE(fitted.size(), 100);
        QVERIFY(fitted.endsWith(QStringLiteral("\n… (reply shortened)")));

        // 20 lines of 90 letters and 19 breaks make 1819 units. At 1000 that stays under five
        // pieces, and the result equals chunks(). At 300 at least seven would be needed, so the
        // cap of three applies and the last piece carries the notice within its own limit.
        const QString lines = QStringList(20, QString(90, QLatin1Char('l'))).join(QLatin1Char('\n'));
        QCOMPARE(TelegramText::replyPieces(lines, 1000, 5), TelegramText::chunks(lines, 1000));
        const QStringList three = TelegramText::replyPieces(lines, 300, 3);
        QCOMPARE(three.size(), 3);
        for (const QString &piece : three)
            QVERIFY(piece.size() <= 300);
        QVERIFY(three.last().endsWith(QStringLiteral("… (reply shortened)")));
    }

    void headerValuesCannotStartNewHeaders()
    {
        MailMessage m;
        m.fromAddress = QStringLiteral("me@example.test");
        m.fromName = QStringLiteral("Tarnvale");
        m.to = {QStringLiteral("you@example.test")};
        m.subject = QStringLiteral("Report\r\nBcc: spy@evil.test\nX-Extra: 1");
        m.text = QStringLiteral("body");
        const QByteArray data = m.render();
        // Headers end at the first empty line; the extra 2 keeps the last header's own line
        // ending, so a check for "\r\n" works on it too.
        const QByteArray headers = data.left(data.indexOf("\r\n\r\n") + 2);
        // The text "Bcc:" may remain inside the subject; what counts is that it does not begin a
        // line. Each break, "\r\n" or "\n", turns into one space.
        QVERIFY(!headers.contains("\r\nBcc:"));
        QVERIFY(!headers.contains("\r\nX-Extra:"));
        QVERIFY(headers.contains("Subject: Report Bcc: spy@evil.test X-Extra: 1\r\n"));
    }

    void nonAsciiSubjectsAreEncodedWords()
    {
        const QString subject = QStringLiteral("[Tarnvale] ERFOLGREICH — Sicherung für Bürodateien mit einem langen Namen 🚀");
        const QByteArray encoded = MailText::encodeHeaderWords(subject);
        QString decoded;
        // A long subject is folded into several encoded words, one per line; trimmed() removes the
        // rest of the line ending and the folding blank.
        for (const QByteArray &word : encoded.split('\n')) {
            const QByteArray w = word.trimmed();
            QVERIFY2(w.startsWith("=?UTF-8?B?") && w.endsWith("?="), w.constData());
            QVERIFY(w.size() <= 75);
            // 10 is the length of "=?UTF-8?B?" and 12 adds the closing "?=". Each word is decoded
            // by itself, so a character whose bytes were spread over two words would spoil the
            // comparison.
            decoded += QString::fromUtf8(QByteArray::fromBase64(w.mid(10, w.size() - 12)));
        }
        QCOMPARE(decoded, subject);
        QCOMPARE(MailText::encodeHeaderWords(QStringLiteral("plain")), QByteArray("plain"));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "a.b@example.test" << true;
        QTest::newRow("plus") << "a+tag@example.test" << true;
        QTest::newRow("no at") << "someone" << false;
        QTest::newRow("two at") << "a@b@example.test" << false;
        // A line break in an address could start another SMTP command, as the RCPT TO in this row
        // shows.
        QTest::newRow("line break") << "a@example.test\r\nRCPT TO:<x@evil.test>" << false;
        QTest::newRow("angle") << "a@example.test>" << false;
        QTest::newRow("blank") << "a b@example.test" << false;
        QTest::newRow("comma") << "a@example.test,b@example.test" << false;
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(MailText::isValidAddress(address), valid);
    }

    // https is accepted for a remote host, plain http just for loopback names and addresses. A
    // private network address is still remote, and loopback does not excuse another scheme.
    void serviceAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://relay.example.test/email-relay" << true;
        QTest::newRow("loopback http") << "http://127.0.0.1:8080/x" << true;
        QTest::newRow("localhost http") << "http://localhost:8080/x" << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:8080/x" << true;
        QTest::newRow("remote http") << "http://relay.example.test/x" << false;
        QTest::newRow("private http") << "http://192.168.1.5/x" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/x" << false;
    }
    void serviceAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(ServiceAddress::isAllowed(QUrl(url)), allowed);
    }

    void redactBlanksRawAndEncodedSecrets()
    {
        // The colon and the blank give the token a different percent-encoded form (%3A and %20),
        // so both spellings have to be looked for; the "bot" in front is not part of it and stays.
        const QString token = QStringLiteral("123:AB CD");
        QCOMPARE(ServiceAddress::redact(QStringLiteral("GET /bot123:AB CD/x and /bot123%3AAB%20CD/x"), token),
                 QStringLiteral("GET /bot***/x and /bot***/x"));
    }
};

TARN_TEST_MAIN(TestMessagingText)
#include "test_messaging_text.moc"
