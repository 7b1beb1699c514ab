/*
 * Checks how sizes are put into words, how a transfer speed is smoothed, how coloured terminal
 * text is split into spans and how file extensions become numbers. Sizes, span lists and
 * extensions are table driven: a _data slot fills the rows and the slot of the same name runs once
 * per row. The speed check instead steps a fake clock through one long sequence, so its
 * expectations build on the updates before them. Span lists are compared as one line of text,
 * which keeps a mismatch readable.
 */
#include "test_env.h"

#include "util/ansi_parser.h"
#include "util/clock.h"
#include "util/extension_codec.h"
#include "util/file_size_formatter.h"
#include "util/speed_calculator.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
const QString ESC = QString(QChar(27));

QString colorName(QRgb c)
{
    static const QHash<QRgb, QString> names{
        {AnsiParser::black, QStringLiteral("black")},     {AnsiParser::white, QStringLiteral("white")},
        {AnsiParser::transparent, QStringLiteral("none")}, {AnsiParser::red, QStringLiteral("red")},
        {AnsiParser::green, QStringLiteral("green")},     {AnsiParser::yellow, QStringLiteral("yellow")},
        {AnsiParser::orange, QStringLiteral("orange")},   {AnsiParser::blue, QStringLiteral("blue")},
        {AnsiParser::purple, QStringLiteral("purple")},   {AnsiParser::magenta, QStringLiteral("magenta")},
        {AnsiParser::cyan, QStringLiteral("cyan")}};
    // A colour outside the table comes out as its hex value, so a failed comparison still shows
    // which colour was produced.
    return names.value(c, QString::number(c, 16));
}

// "text:foreground/background" per span, joined with " | ", ESC shown as "^".
QString describe(const QList<AnsiSpan> &spans)
{
    QStringList parts;
    for (const AnsiSpan &s : spans) {
        QString text = s.text;
        text.replace(ESC, QStringLiteral("^"));
        parts << text + QLatin1Char(':') + colorName(s.foreground) + QLatin1Char('/') + colorName(s.background);
    }
    return parts.join(QStringLiteral(" | "));
}
} // namespace

class TestTransferFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readableFileSize_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // The units are doubles, so products such as TB * MB * 3 are computed in floating point
        // and cannot overflow an int.
        const double KB = 1024, MB = KB * KB, GB = MB * KB, TB = GB * KB;
        QTest::newRow("negative") << -1.0 << QStringLiteral("-1");
        QTest::newRow("negative fraction") << -0.1 << QStringLiteral("-0.1");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0 B");
        QTest::newRow("below one") << 0.5 << QStringLiteral("0 B");
        QTest::newRow("one") << 1.0 << QStringLiteral("1 B");
        QTest::newRow("1023") << 1023.0 << QStringLiteral("1023 B");
        QTest::newRow("exact KB") << KB << QStringLiteral("1 KB");
        // 1536 / 1024 is 1.5, and KB values are shown without decimals, so the half goes up to 2.
        QTest::newRow("half rounds up") << 1536.0 << QStringLiteral("2 KB");
        // The unit is picked before rounding: 1048575 is still below one MB, and its 1023.999 KB
        // then rounds to 1024 KB instead of turning into 1 MB.
        QTest::newRow("just below MB") << MB - 1 << QStringLiteral("1024 KB");
        QTest::newRow("exact MB") << MB << QStringLiteral("1 MB");
        QTest::newRow("one decimal") << 1.5 * MB << QStringLiteral("1.5 MB");
        // From MB upwards one decimal is kept. 1.25 is exact in binary, so this row pins down that
        // a half goes up to 1.3 and not to the even 1.2.
        QTest::newRow("decimal rounds up") << 1.25 * GB << QStringLiteral("1.3 GB");
        QTest::newRow("exact GB") << GB << QStringLiteral("1 GB");
        QTest::newRow("just below GB") << GB - 1 << QStringLiteral("1024 MB");
        QTest::newRow("exact TB") << TB << QStringLiteral("1 TB");
        // TB is the last unit, so larger values keep growing in front of it.
        QTest::newRow("past the unit table") << TB * KB << QStringLiteral("1024 TB");
        QTest::newRow("far past the table") << TB * MB * 3 << QStringLiteral("3145728 TB");
        QTest::newRow("not a number") << std::nan("") << QStringLiteral("-1");
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << QStringLiteral("-1");
    }
    void readableFileSize()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        QCOMPARE(::readableFileSize(value), text);
        // Whole numbers must read the same through the integer overload. NaN fails the first test
        // and infinity the second, so neither reaches the cast, which would be undefined for them;
        // below 9e15 a double still holds each whole number exactly.
        if (value == std::floor(value) && std::abs(value) < 9e15)
            QCOMPARE(::readableFileSize(qint64(value)), text);
    }

    void speedCalculatorWarmsUpSamplesAndSmooths()
    {
        FakeClock clock;
        // Installed before the calculator is created, so that the times it works with are the ones
        // set by advance() below.
        ClockOverride use(&clock);
        SpeedCalculator calc(1);
        calc.update(500'000);
        clock.advance(Ms(900));
        calc.update(900'000);
        QVERIFY(calc.timeSamples().isEmpty()); // still warming up
        QCOMPARE(calc.lastBytes(), qint64(900'000));

        clock.advance(Ms(100));
        calc.update(1'000'000);
        clock.advance(Ms(500));
        calc.update(1'500'000); // less than a second after the last sample
        // Samples are stored as milliseconds since the start. The update at 1500 ms came only 500
        // ms after the first sample and added none, and a single sample gives no speed yet.
        QCOMPARE(calc.timeSamples(), QList<qint64>{1000});
        QCOMPARE(calc.smoothedSpeed, 0.0);

        // The clock reaches 3000 ms. The samples at 1 s and 3 s give 1,000,000 bytes per second,
        // and the new speed counts for 0.2 against 0.8 of the old one: 0.2 * 1,000,000 + 0.8 * 0 =
        // 200,000.
        clock.advance(Ms(1500));
        calc.update(3'000'000); // 2,000,000 bytes in 2 s
        QCOMPARE(calc.smoothedSpeed, 200'000.0);

        clock.advance(Ms(7000)); // 10 s: window exactly 9 s
        calc.update(3'000'000);
        QCOMPARE(calc.timeSamples(), (QList<qint64>{1000, 3000, 10000}));
        // 2,000,000 bytes over 9 s
        QVERIFY(qFuzzyCompare(calc.smoothedSpeed, 0.2 * (2'000'000.0 / 9) + 0.8 * 200'000));

        clock.advance(Ms(2000)); // 12 s: the 1 s sample is 11 s old
        calc.update(3'000'000);
        // The oldest sample leaves both lists together, so times and bytes stay paired by index.
        // The remaining bytes are all equal, which makes the current speed 0 and lets the smoothed
        // one only decay.
        QCOMPARE(calc.timeSamples(), (QList<qint64>{3000, 10000, 12000}));
        QCOMPARE(calc.byteSamples(), (QList<qint64>{3'000'000, 3'000'000, 3'000'000}));
        QVERIFY(calc.smoothedSpeed > 0); // lowered, not reset

        calc.start(clock.now());
        QCOMPARE(calc.smoothedSpeed, 0.0);
        QVERIFY(calc.timeSamples().isEmpty());
        QCOMPARE(calc.lastBytes(), qint64(0));
    }

    // Each entry of "texts" is a separate parse() call on the same parser, which lets a row check
    // what survives from one call to the next.
    void ansiParse_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("spans");
        QTest::newRow("colour then reset")
            << QStringList{QStringLiteral("a") + ESC + QStringLiteral("[31mb") + ESC + QStringLiteral("[0mc")} << false
            << QStringLiteral("a:black/none | b:red/none | c:black/none");
        // The first text sets colours but holds no characters, so it leaves no span behind.
        QTest::newRow("empty sequence resets")
            << QStringList{ESC + QStringLiteral("[31;42m"), ESC + QStringLiteral("[mx")} << false
            << QStringLiteral("x:black/none");
        // Only sequences ending in "m" are taken out. This one ends in "K", so it stays in the
        // text, though it still starts a new span.
        QTest::newRow("other final character stays visible")
            << QStringList{QStringLiteral("x") + ESC + QStringLiteral("[2Ky")} << false
            << QStringLiteral("x:black/none | ^[2Ky:black/none");
        QTest::newRow("escape without bracket is text")
            << QStringList{QStringLiteral("a") + ESC + QStringLiteral("Xb")} << false << QStringLiteral("a^Xb:black/none");
        // The cut-off "[3" is not kept for the next call, so "1mX" arrives as plain text instead
        // of completing a red code; blue is still in force.
        QTest::newRow("unfinished sequence is dropped, colours carry over")
            << QStringList{ESC + QStringLiteral("[34mabc") + ESC + QStringLiteral("[3"), QStringLiteral("1mX")} << false
            << QStringLiteral("abc:blue/none | 1mX:blue/none");
        QTest::newRow("light theme colours")
            << QStringList{ESC + QStringLiteral("[33mA") + ESC + QStringLiteral("[35mB") + ESC + QStringLiteral("[37;47mC")}
            << false << QStringLiteral("A:orange/none | B:purple/none | C:black/black");
        QTest::newRow("dark theme colours")
            << QStringList{ESC + QStringLiteral("[33mA") + ESC + QStringLiteral("[35mB") + ESC + QStringLiteral("[37;47mC")}
            << true << QStringLiteral("A:yellow/none | B:magenta/none | C:white/white");
        // 39 resets the foreground alone and 49 the background alone, so C keeps the cyan
        // background until D.
        QTest::newRow("backgrounds and defaults")
            << QStringList{ESC + QStringLiteral("[32;41mA") + ESC + QStringLiteral("[36;46mB") + ESC
                           + QStringLiteral("[39mC") + ESC + QStringLiteral("[49mD")}
            << false << QStringLiteral("A:green/red | B:cyan/cyan | C:black/cyan | D:black/none");
        // 1 and 94 are ignored, leaving the blue of 34. In "38;5;31" the numbers are taken one by
        // one, so 31 sets plain red.
        QTest::newRow("bold, bright and extended forms have no effect of their own")
            << QStringList{ESC + QStringLiteral("[34m") + ESC + QStringLiteral("[1;94mA") + ESC
                           + QStringLiteral("[38;5;31mB")}
            << false << QStringLiteral("A:blue/none | B:red/none");
    }
    void ansiParse()
    {
        QFETCH(QStringList, texts);
        QFETCH(bool, dark);
        QFETCH(QString, spans);
        AnsiParser parser(dark);
        for (const QString &t : texts)
            parser.parse(t);
        QCOMPARE(describe(parser.spans()), spans);
    }

    void ansiAddTextKeepsItsColour()
    {
        AnsiParser parser(false);
        parser.addText(QStringLiteral("plain"));
        parser.addText(QStringLiteral("warn"), AnsiParser::orange);
        // The colour given to addText() stays current, so "next" is orange until code 32 changes
        // it.
        parser.parse(QStringLiteral("next") + ESC + QStringLiteral("[32mok"));
        QCOMPARE(describe(parser.spans()),
                 QStringLiteral("plain:black/none | warn:orange/none | next:orange/none | ok:green/none"));
        // createSpan() uses the current colours but does not append: the list still has four spans
        // afterwards.
        QCOMPARE(describe({parser.createSpan(QStringLiteral("s"))}), QStringLiteral("s:green/none"));
        QCOMPARE(parser.spans().size(), 4);
    }

    void extensionIds_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("error");
        QTest::newRow("pdf") << QStringLiteral("pdf") << 36128 << QString();
        QTest::newRow("upper case") << QStringLiteral("PDF") << 36128 << QString();
        QTest::newRow("four letters") << QStringLiteral("jpeg") << 1049226 << QString();
        QTest::newRow("longest kept to four") << QStringLiteral("jpegx") << 1049226 << QString();
        // Ids are base 37 numbers: digits count from 1 and letters from 11, so "mp3" is 23, 26, 4.
        // With no digit worth 0, "zzzz" gives the largest four-character id, 37^4 - 1.
        QTest::newRow("digits") << QStringLiteral("mp3") << (23 * 37 + 26) * 37 + 4 << QString();
        QTest::newRow("empty") << QString() << 0 << QString();
        QTest::newRow("highest") << QStringLiteral("zzzz") << 1874160 << QString();
        QTest::newRow("full stop") << QStringLiteral("tar.gz") << -1
                                   << QStringLiteral("Invalid character in extension: .");
        QTest::newRow("sign") << QStringLiteral("a-b") << -1 << QStringLiteral("Invalid character in extension: -");
    }
    void extensionIds()
    {
        QFETCH(QString, ext);
        QFETCH(int, id);
        QFETCH(QString, error);
        // The error column decides the branch: rows with an error text never compare their id, so
        // the -1 there is only a filler.
        if (error.isEmpty()) {
            QCOMPARE(ExtensionCodec::extToId(ext), id);
            QCOMPARE(ExtensionCodec::extToIdString(ext), QString::number(id));
            return;
        }
        try {
            ExtensionCodec::extToId(ext);
            QFAIL("no error");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }
};

// The moc include below has to stay, because a Q_OBJECT class is declared in this .cpp and its
// meta-object code is compiled in through that include.
TARN_TEST_MAIN(TestTransferFormat)
#include "test_transfer_format.moc"
