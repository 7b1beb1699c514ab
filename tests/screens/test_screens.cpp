// The screen check: every screen of the registry in English, German and the
// dark theme, and in German with the main window maximised on a large
// screen, judged on what it really paints.
#include "screen_audit.h"
#include "screen_registry.h"
#include "screen_stage.h"

#include <QTest>

#include <vector>

namespace {
struct Outcome {
    bool opened = false;
    QString error;
    QList<ScreenFinding> findings;
};

QString key(const QString &screen, ScreenMode mode)
{
    return screenModeName(mode) + QLatin1Char('/') + screen;
}
} // namespace

// One mode per run, so that the modes run side by side; a run may take one
// part of the screens (part k of n: the k-th of n runs of about as many
// screens each), so that the parts run side by side too.
class TestScreens : public QObject {
    Q_OBJECT

    const ScreenMode _mode;
    QList<Screen> _screens;
    QHash<QString, Outcome> _outcomes;

    // Rows: one per screen.
    void rows() const
    {
        QTest::addColumn<QString>("screen");
        for (const Screen &s : _screens)
            QTest::newRow(qPrintable(key(s.id, _mode))) << key(s.id, _mode);
    }

    // Fails with every finding of the given checks on the row's screen.
    void expectNone(const QStringList &checks)
    {
        QFETCH(QString, screen);
        const Outcome o = _outcomes.value(screen);
        if (!o.opened)
            QSKIP("the screen did not open (see opens)");
        int found = 0;
        for (const ScreenFinding &f : o.findings) {
            if (!checks.contains(f.check))
                continue;
            ++found;
            qWarning().noquote() << f.toString();
        }
        QVERIFY2(found == 0, qPrintable(QStringLiteral("%1 finding(s), listed above").arg(found)));
    }

public:
    TestScreens(ScreenMode mode, int part, int parts) : _mode(mode)
    {
        const QList<Screen> &all = allScreens();
        const qsizetype from = all.size() * (part - 1) / parts;
        const qsizetype to = all.size() * part / parts;
        _screens = all.mid(from, to - from);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        ScreenStage &stage = ScreenStage::instance();
        if (!stage.setUp(&error)) {
            stage.tearDown();
            QFAIL(qPrintable(error));
        }
        stage.applyMode(_mode);
        for (const Screen &s : _screens) {
            Outcome &o = _outcomes[key(s.id, _mode)];
            o.opened = s.open(stage, &o.error);
            if (!o.opened)
                continue;
            stage.settle();
            o.findings = auditScreen(auditOptions(stage, s, _mode));
        }
        // The rows below only read what was found: without the running
        // transfers and their repaints they go quickly.
        stage.tearDown();
    }

    // Every screen opens with its content.
    void opens_data() { rows(); }
    void opens()
    {
        QFETCH(QString, screen);
        const Outcome o = _outcomes.value(screen);
        QVERIFY2(o.opened, qPrintable(o.error));
    }

    // Texts reach 4.5:1 against what is behind them (3:1 when large), icons
    // of buttons and the marks of boxes and number fields 3:1.
    void standsOut_data() { rows(); }
    void standsOut() { expectNone({QStringLiteral("contrast")}); }

    // No text is cut off by the place it is drawn in, and a text the widget
    // shortens with an ellipsis has the whole text as its tooltip.
    void fits_data() { rows(); }
    void fits() { expectNone({QStringLiteral("clipped"), QStringLiteral("elided")}); }

    // A list scrolls sideways only when its window has no room to show
    // more of it.
    void usesTheRoom_data() { rows(); }
    void usesTheRoom() { expectNone({QStringLiteral("sideways")}); }

    // Every button of every window lies on the screen, whole, with nothing
    // over it.
    void buttonsOnScreen_data() { rows(); }
    void buttonsOnScreen() { expectNone({QStringLiteral("offscreen"), QStringLiteral("covered")}); }

    // A dialog over another window dims it and its edge stands out from it;
    // it is drawn by the application, without the window manager's frame,
    // as every dialog is.
    void dialogsStandApart_data() { rows(); }
    void dialogsStandApart() { expectNone({QStringLiteral("stacking"), QStringLiteral("framed")}); }

    // Enter in the dialog in front presses its default button, or is the
    // focused list's or field's own: no dialog ignores it.
    void dialogsTakeEnter_data() { rows(); }
    void dialogsTakeEnter() { expectNone({QStringLiteral("enter")}); }

    // In German every text comes from the catalogue (or is a name, a value,
    // or one of the texts that stay English on purpose).
    void germanFromCatalogue_data()
    {
        if (_mode == ScreenMode::german || _mode == ScreenMode::maximised)
            return rows();
        QTest::addColumn<QString>("screen");
        QTest::newRow("not German") << QString();
    }
    void germanFromCatalogue()
    {
        if (_mode != ScreenMode::german && _mode != ScreenMode::maximised)
            QSKIP("the catalogue check runs in German");
        expectNone({QStringLiteral("untranslated")});
    }
};

int runScreenCheck(ScreenMode mode, int part, int parts, int argc, char **argv)
{
    TestScreens tc(mode, part, parts);
    // Every finding is listed, however many there are.
    std::vector<char *> args(argv, argv + argc);
    char unlimited[] = "-maxwarnings";
    char zero[] = "0";
    args.insert(args.begin() + 1, {unlimited, zero});
    return QTest::qExec(&tc, int(args.size()), args.data());
}

#include "test_screens.moc"
