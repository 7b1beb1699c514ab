/*
 * Feeds hand-written listing replies to the FileItem decoders and checks what comes out field by
 * field. Accepted bodies are read twice, by listFromJson and by QJsonDocument followed by
 * FileItem::fromJson, and both readings must agree; refused bodies must leave an error text as
 * well. Qt Test runs a slot once for each row of the table filled by the slot of the same name
 * ending in _data, so a new case usually needs just a new row. A known good entry often sits
 * beside the one under test, which shows whether one entry affects its neighbour.
 */
#include "test_env.h"

#include "model/file_item.h"

#include <QJsonDocument>

#include <limits>

namespace {
// A complete entry with the six keys the record requires. Several tests compare against its
// literal values (size 3, type text/plain, path d/a), so changing it means changing those
// expectations too.
const QByteArray kEntry = "{\"Path\":\"d/a\",\"Name\":\"a\",\"Size\":3,\"MimeType\":\"text/plain\",\"ModTime\":\"t\",\"IsDir\":false}";
}

// The listing reply decoder must read exactly what a JSON parser reads and
// apply the record's rules to every entry.
class TestFileItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesLikeAJsonParser_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << QByteArray("{\"list\":[") + kEntry + "]}";
        QTest::newRow("indented") << QByteArray("{\n\t\"list\": [\n\t\t") + kEntry + "\n\t]\n}\n";
        // An empty list is a valid reply with zero entries, unlike a reply without the list key,
        // which the rejection table holds.
        QTest::newRow("empty list") << QByteArray("{\"list\":[]}");
        // The doubled backslashes leave JSON escapes in the body: the path must decode to a quote,
        // a backslash, a slash, an accented letter, one emoji from the surrogate pair d83d/de00,
        // and a newline. The entry is also a directory with size -1, so a negative size must pass
        // through unchanged.
        QTest::newRow("escapes") << QByteArray(
            "{\"list\":[{\"Path\":\"d/q\\\"uote\\\\back\\/sl\\u00e9\\ud83d\\ude00\\n\",\"Name\":\"\\u6587\",\"Size\":-1,\"MimeType\":\"inode/directory\",\"ModTime\":\"t\",\"IsDir\":true}]}");
        QTest::newRow("utf-8 text") << QByteArray("{\"list\":[{\"Path\":\"ü/日本\",\"Name\":\"日本\",\"Size\":1,"
                                                  "\"MimeType\":\"x\",\"ModTime\":\"t\",\"IsDir\":false}]}");
        // Unknown keys must be skipped whatever their value, including nested maps and lists both
        // before the list and inside an entry. The size 1.9e1 is a whole number in exponent form
        // and must be read as 19.
        QTest::newRow("optional keys and unknown ones")
            << QByteArray("{\"other\":{\"a\":[1,2,{\"b\":null}]},\"list\":[{\"Path\":\"p\",\"Name\":\"n\",\"Size\":1.9e1,\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false,\"ID\":\"id-1\",\"Hashes\":{\"md5\":\"abc\",\"sha1\":\"def\"},\"Dirty\":true,\"DisplayName\":\"shown\",\"Tier\":\"hot\",\"Extra\":[true,false,null,-0.5e-3]}]}");
        // The table does not say how 10.7 becomes an integer; it only demands that both decoders
        // settle on the same value.
        QTest::newRow("size with fraction") << QByteArray(
            "{\"list\":[{\"Path\":\"p\",\"Name\":\"n\",\"Size\":10.7,\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false}]}");
        // Two entries with the same MIME type are followed by one with another, so a decoder that
        // reuses the previous type must notice the change at the third entry.
        QTest::newRow("shared type then other") << QByteArray("{\"list\":[") + kEntry + "," + kEntry + ","
                + "{\"Path\":\"p\",\"Name\":\"n\",\"Size\":1,\"MimeType\":\"image/png\",\"ModTime\":\"t\",\"IsDir\":false}]}";
    }
    // Holds no expected values of its own: the reference is computed from the same body through
    // Qt's parser, so a row needs only the JSON text. A rule broken in the same way in both
    // decoders would therefore not show here.
    void decodesLikeAJsonParser()
    {
        QFETCH(QByteArray, body);
        QString error;
        const auto items = FileItem::listFromJson(body, &error);
        QVERIFY2(items.has_value(), qPrintable(error));
        const QJsonArray list = QJsonDocument::fromJson(body).object().value(QStringLiteral("list")).toArray();
        // The counts are compared first because a failed QCOMPARE leaves the function, which keeps
        // items->at(i) below within range.
        QCOMPARE(items->size(), list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            const FileItemPtr expected = FileItem::fromJson(list[i].toObject());
            QVERIFY(expected);
            const FileItem &got = *items->at(i);
            QCOMPARE(got.Path, expected->Path);
            QCOMPARE(got.Name, expected->Name);
            QCOMPARE(got.Size, expected->Size);
            QCOMPARE(got.MimeType, expected->MimeType);
            QCOMPARE(got.ModTime, expected->ModTime);
            QCOMPARE(got.IsDir, expected->IsDir);
            QCOMPARE(got.ID, expected->ID);
            QCOMPARE(got.Hashes, expected->Hashes);
            QCOMPARE(got.Dirty, expected->Dirty);
            QCOMPARE(got.DisplayName, expected->DisplayName);
        }
    }

    void rejectsWhatAParserOrTheRecordRejects_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("<html>");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("no list") << QByteArray("{\"items\":[]}");
        QTest::newRow("list not a list") << QByteArray("{\"list\":{}}");
        QTest::newRow("entry not a map") << QByteArray("{\"list\":[1]}");
        // The text stops after a whole entry, with neither the list nor the outer map closed.
        // Having read one good entry must not turn this into a success.
        QTest::newRow("truncated") << QByteArray("{\"list\":[") + kEntry;
        QTest::newRow("trailing text") << QByteArray("{\"list\":[]} x");
        // The single backslash makes C++ put a real newline byte inside the JSON string, which
        // JSON forbids. The escapes row above has the two characters backslash and n instead,
        // which are legal.
        QTest::newRow("control character") << QByteArray("{\"list\":[{\"Path\":\"a\nb\"}]}");
        QTest::newRow("bad escape") << QByteArray("{\"list\":[{\"Path\":\"\\q\"}]}");
        // From here the rows mostly take an otherwise complete entry and spoil one key, so a
        // refusal can be traced to that key alone.
        QTest::newRow("missing size") << QByteArray(
            "{\"list\":[{\"Path\":\"p\",\"Name\":\"n\",\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false}]}");
        QTest::newRow("size as text") << QByteArray(
            "{\"list\":[{\"Path\":\"p\",\"Name\":\"n\",\"Size\":\"1\",\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false}]}");
        QTest::newRow("dir flag as text") << QByteArray(
            "{\"list\":[{\"Path\":\"p\",\"Name\":\"n\",\"Size\":1,\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":\"false\"}]}");
        // A null is not taken as an empty text: a required key must hold a value of its own type.
        QTest::newRow("null name") << QByteArray(
            "{\"list\":[{\"Path\":\"p\",\"Name\":null,\"Size\":1,\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false}]}");
        // Hashes may be left out, but when present its values must be texts.
        QTest::newRow("hash not text") << QByteArray(
            "{\"list\":[{\"Path\":\"p\",\"Name\":\"n\",\"Size\":1,\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false,\"Hashes\":{\"md5\":1}}]}");
        // JSON requires at least one digit after the decimal point, so 1. is refused although C++
        // would accept it.
        QTest::newRow("bad number") << QByteArray(
            "{\"list\":[{\"Path\":\"p\",\"Name\":\"n\",\"Size\":1.,\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false}]}");
    }
    void rejectsWhatAParserOrTheRecordRejects()
    {
        QFETCH(QByteArray, body);
        QString error;
        QVERIFY(!FileItem::listFromJson(body, &error));
        QVERIFY(!error.isEmpty());
    }

    // A listing asked without MIME types may lack them (its entries then
    // have an empty type); every other listing must carry them, and no
    // other key becomes optional.
    void mimeTypesMayLackOnlyWhereAskedWithout_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("omitted");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("mimeType");
        // The same values as kEntry but without MimeType, so the field checks at the end of the
        // test serve both.
        const QByteArray noType = "{\"Path\":\"d/a\",\"Name\":\"a\",\"Size\":3,\"ModTime\":\"t\",\"IsDir\":false}";
        QTest::newRow("listed, type missing") << noType << false << false << QString();
        QTest::newRow("listed, type null") << QByteArray("{\"Path\":\"d/a\",\"Name\":\"a\",\"Size\":3,\"MimeType\":null,\"ModTime\":\"t\",\"IsDir\":false}")
                                           << false << false << QString();
        QTest::newRow("listed, type present") << kEntry << false << true << QStringLiteral("text/plain");
        QTest::newRow("omitted, type missing") << noType << true << true << QString();
        QTest::newRow("omitted, type present") << kEntry << true << true << QStringLiteral("text/plain");
        QTest::newRow("omitted, time missing")
            << QByteArray("{\"Path\":\"d/a\",\"Name\":\"a\",\"Size\":3,\"IsDir\":false}") << true << false
            << QString();
        QTest::newRow("omitted, size missing")
            << QByteArray("{\"Path\":\"d/a\",\"Name\":\"a\",\"ModTime\":\"t\",\"IsDir\":false}") << true
            << false << QString();
    }
    void mimeTypesMayLackOnlyWhereAskedWithout()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, omitted);
        QFETCH(bool, accepted);
        QFETCH(QString, mimeType);
        QString error;
        QList<FileItem> items;
        // The entry follows a complete one: the first entry's type is not carried over.
        const bool ok = FileItem::forEachInJson(
            "{\"list\":[" + kEntry + "," + entry + "]}", &error, [&items](FileItem &&item) { items.append(item); },
            omitted ? FileItem::MimeTypes::Omitted : FileItem::MimeTypes::Listed);
        QCOMPARE(ok, accepted);
        // For a refused reply just the result and the error text are checked. Nothing is asserted
        // about items, because the callback may already have received the good first entry.
        if (!accepted) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(items.size(), 2);
        // Index 1 is the entry under test. With the type missing it must have an empty MimeType,
        // not the text/plain of the entry before it.
        const FileItem &got = items.at(1);
        QCOMPARE(got.MimeType, mimeType);
        QCOMPARE(got.Path, QStringLiteral("d/a"));
        QCOMPARE(got.Name, QStringLiteral("a"));
        QCOMPARE(got.Size, qint64(3));
        QCOMPARE(got.ModTime, QStringLiteral("t"));
        QVERIFY(!got.IsDir);
    }

    // A size outside the 64-bit range is refused for its entry, which is
    // kept with an unknown size (-1); it is never converted blindly.
    void outOfRangeSizesAreUnknown_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<qint64>("expected");
        // This value is 2^63 - 1, which a double cannot hold exactly: it would round up to 2^63.
        // Getting the exact maximum back requires reading the digits as an integer.
        QTest::newRow("largest") << QByteArray("9223372036854775807") << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << std::numeric_limits<qint64>::min();
        QTest::newRow("one above") << QByteArray("9223372036854775808") << qint64(-1);
        QTest::newRow("1e19") << QByteArray("1e19") << qint64(-1);
        QTest::newRow("-1e19") << QByteArray("-1e19") << qint64(-1);
        // The exponent exceeds what a double can hold, so the conversion overflows instead of
        // merely giving a number too large for 64 bits.
        QTest::newRow("1e999") << QByteArray("1e999") << qint64(-1);
        QTest::newRow("-1e999") << QByteArray("-1e999") << qint64(-1);
        QTest::newRow("many digits") << QByteArray("123456789012345678901234567890") << qint64(-1);
        // Written with an exponent yet below the limit of about 9.223e18, so the form of a number
        // alone must not make it unknown.
        QTest::newRow("9.2e18 fits") << QByteArray("9.2e18") << qint64(9200000000000000000);
        // Too small for a double, it underflows to zero; that is a valid size and not an unknown
        // one.
        QTest::newRow("tiny") << QByteArray("1e-999") << qint64(0);
    }
    void outOfRangeSizesAreUnknown()
    {
        QFETCH(QByteArray, size);
        QFETCH(qint64, expected);
        const QByteArray entry = "{\"Path\":\"p\",\"Name\":\"n\",\"Size\":" + size
            + ",\"MimeType\":\"m\",\"ModTime\":\"t\",\"IsDir\":false}";
        QString error;
        // The good entry follows the odd one, so the test also proves that a refused size neither
        // stops the decoding nor spills into the next entry.
        const auto items = FileItem::listFromJson("{\"list\":[" + entry + "," + kEntry + "]}", &error);
        QVERIFY2(items.has_value(), qPrintable(error));
        QCOMPARE(items->size(), 2);
        QCOMPARE(items->at(0)->Size, expected);
        QCOMPARE(items->at(0)->Name, QStringLiteral("n"));
        QCOMPARE(items->at(1)->Size, qint64(3));
        // The record read from a parsed map agrees, where the parser takes the number.
        const QJsonDocument doc = QJsonDocument::fromJson(entry);
        // Qt's parser may refuse a number outright, such as one that overflows a double; the
        // document is then no object and there is nothing to compare.
        if (doc.isObject()) {
            const FileItemPtr one = FileItem::fromJson(doc.object());
            QVERIFY(one);
            QCOMPARE(one->Size, expected);
        }
    }

    void errorPlaceholder()
    {
        QCOMPARE(kErrorFileItem()->Name, QStringLiteral("Error"));
        QCOMPARE(kErrorFileItem()->Size, -1);
        QVERIFY(!kErrorFileItem()->Remote);
        // Compares addresses: two calls must hand out the same object, so callers can recognise
        // the placeholder by its pointer.
        QCOMPARE(kErrorFileItem().get(), kErrorFileItem().get());
    }
};

// Q_OBJECT is used in a source file here, so the generated moc code has to be included after the
// class definition.
TARN_TEST_MAIN(TestFileItem)
#include "test_file_item.moc"
