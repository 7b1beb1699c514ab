/*
 * Tests three small input aids and a painter, each apart from the dialogs that use them. The range
 * formatter is called directly with an old and a new text, then attached to a field and typed
 * into. The date field and the size-reporting widget are watched through callbacks that append to
 * local lists, so both the values and the number of reports can be checked. The drag rectangle is
 * compared by its geometry and by painted pixels.
 */
#include "test_env.h"

#include "view/components/input_helpers.h"

#include <QImage>
#include <QPainter>

class TestInputHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rangeFormatter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("number") << "5" << true;
        QTest::newRow("stepped range") << "0-59/15" << true;
        QTest::newRow("range then number") << "1-5,7" << true;
        QTest::newRow("list") << "1,2,3" << true;
        // Only the end of a range is held to the maximum: 99-5 passes although 99 is above 59,
        // while 5-60 is refused.
        QTest::newRow("range start unchecked") << "99-5" << true;
        // Unfinished texts must pass, because a field is checked after each key: typing 12-30 goes
        // through 12- on the way.
        QTest::newRow("unfinished range") << "12-" << true;
        QTest::newRow("unfinished after comma") << "1,2-" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("above max") << "60" << false;
        QTest::newRow("range end above max") << "5-60" << false;
        QTest::newRow("step zero") << "1-5/0" << false;
        QTest::newRow("range after comma") << "1,2-5" << false;
        QTest::newRow("two ranges") << "1-5,7-9" << false;
        QTest::newRow("step without range") << "5/2" << false;
        QTest::newRow("letter") << "a" << false;
    }
    void rangeFormatter()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const CustomRangeFormatter f(0, 59);
        // A refused text gives back the old one unchanged.
        QCOMPARE(f.formatEditUpdate(QStringLiteral("old"), text), accepted ? text : QStringLiteral("old"));
    }

    void rangeFormatterOnAField()
    {
        QLineEdit edit;
        CustomRangeFormatter(0, 59).attach(&edit);
        // The keys arrive one by one: 1, 1- and 1-5 are taken, then 1-5x is refused and 1-5 stays.
        QTest::keyClicks(&edit, QStringLiteral("1-5x"));
        QCOMPARE(edit.text(), QStringLiteral("1-5"));
        QTest::keyClicks(&edit, QStringLiteral("96"));
        QCOMPARE(edit.text(), QStringLiteral("1-59")); // 596 is above the maximum
    }

    void datePickerWritesAndReportsOnce()
    {
        QList<QDate> reported;
        auto *edit = new QLineEdit;
        DatePickerField field(edit, [&](const QDate &d) { reported << d; });
        field.pickDate(QDate(2025, 3, 7));
        QCOMPARE(edit->text(), QStringLiteral("03/07/2025"));
        QCOMPARE(reported, QList<QDate>{QDate(2025, 3, 7)});
        // A text set from outside that parses is reported; one that does not is ignored.
        edit->setText(QStringLiteral("12/31/2024"));
        edit->setText(QStringLiteral("not a date"));
        // Two reports in all: the picked day and 12/31/2024.
        QCOMPARE(reported.size(), 2);
        QCOMPARE(reported.last(), QDate(2024, 12, 31));
    }

    void measurableReportsChangesOnly()
    {
        QList<QSize> sizes;
        bool unmounted = false;
        auto *child = new QWidget;
        {
            // The scope destroys the host, and with it the measuring widget, so that the last
            // callback has run before the flag is checked. The list and the flag live outside
            // because the callbacks write to them.
            QWidget host;
            auto *m = new MeasurableWidget(child, [&](const QSize &s) { sizes << s; }, [&]() { unmounted = true; },
                                           &host);
            m->resize(100, 40);
            host.show();
            QTRY_COMPARE(sizes.size(), 1);
            m->resize(100, 40);
            QCoreApplication::processEvents();
            QCOMPARE(sizes.size(), 1);
            m->resize(120, 40);
            QTRY_COMPARE(sizes.size(), 2);
            QCOMPARE(sizes.last(), QSize(120, 40));
        }
        QVERIFY(unmounted);
    }

    void rubberBandEitherDirection()
    {
        const DragSelectionPainter down{QPoint(10, 10), QPoint(50, 40)};
        const DragSelectionPainter up{QPoint(50, 40), QPoint(10, 10)};
        QCOMPARE(down.rect(), up.rect());
        QImage a(64, 64, QImage::Format_ARGB32), b(64, 64, QImage::Format_ARGB32);
        a.fill(Qt::white);
        b.fill(Qt::white);
        {
            // The painters end with this scope, before the images are compared.
            QPainter pa(&a), pb(&b);
            down.paint(pa, Qt::blue);
            up.paint(pb, Qt::blue);
        }
        QCOMPARE(a, b);
        // Two untouched white images would be equal too, so this shows that something was painted.
        QCOMPARE(QColor(a.pixel(10, 10)), QColor(Qt::blue));
    }
};

TARN_TEST_MAIN(TestInputHelpers)
#include "test_input_helpers.moc"
