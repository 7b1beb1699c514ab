#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

// What a window really paints: every run of text with its font, its pen and
// the painter's clip, and every small picture (icons), each with the widget
// whose paint event drew it. Recorded by rendering the window through a paint
// engine that keeps the calls instead of turning them into pixels; the
// pixels come from grabbing the same window.
struct PaintedText {
    QPointer<QWidget> widget;
    QString text;
    QRectF rect;      // the run's advance box, in window coordinates
    QRectF clip;      // the painter's own clip, in window coordinates (when `clipped`)
    bool clipped = false;
    QRectF shown;     // the part of `rect` the painter's clip lets show
    QColor pen;
    QFont font;
};

struct PaintedPicture {
    QPointer<QWidget> widget;
    QRectF rect; // where it was drawn, in window coordinates
    QImage image; // what was drawn, scaled to the target size
};

struct WindowPaint {
    QPointer<QWidget> window;
    QImage pixels; // QWidget::grab() of the window
    QList<PaintedText> texts; // runs on one baseline of one widget joined into lines
    QList<PaintedPicture> pictures;
};

WindowPaint recordWindow(QWidget *window);

// WCAG 2 contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);

// The interface texts of one language as the catalogue holds them, and the
// question whether a painted line is made of them.
class TextCatalogue {
public:
    // Reads <folder>/<language>.txt (and en.txt for the texts a table keeps in English).
    static std::shared_ptr<const TextCatalogue> load(const QString &folder, const QString &language);

    // Whether `line` is a catalogue text (or a part of one, as a wrapped
    // line is) or is made of catalogue texts, `data` (names and values the
    // screen shows as they are) and numbers. `wrapped`: the line is one of
    // several of a text that wraps, which may cut a message anywhere.
    // Gives the part that is explained by nothing, or an empty text.
    QString unexplained(const QString &line, const QStringList &data, bool wrapped) const;

    // Whether `text` is one of the catalogue's texts (a message with its
    // arguments in place counts).
    bool contains(const QString &text) const;

    // This catalogue and `texts` (written as the catalogue writes messages,
    // "{}" standing for any value).
    std::shared_ptr<const TextCatalogue> with(const QStringList &texts) const;

private:
    // Adds one text; `ownWords`: its words are the language's own.
    void add(const QString &text, bool ownWords);
    void sortPieces();

    QStringList _values;       // every text, normalised
    QStringList _pieces;       // texts and the fixed parts of messages, longest first
    QSet<QString> _pieceSet;
    QSet<QString> _words;      // lower-case words of the translated texts
    QList<QRegularExpression> _messages; // messages with their arguments as wildcards
};

// One fault the screen check found.
struct ScreenFinding {
    QString check;  // contrast, clipped, elided, sideways, offscreen, covered, untranslated, stacking, framed, enter
    QString where;  // widget path
    QString text;   // the text concerned
    QString detail;
    QString toString() const;
};

struct AuditOptions {
    QRect screen;                          // the screen's geometry
    std::shared_ptr<const TextCatalogue> catalogue; // set: every text must come from it
    QStringList data;                      // texts shown as they are (names, paths, rclone's texts)
    QStringList fixedEnglish;              // texts that stay English on purpose ("{}": any value)
    // Widgets whose texts are not the catalogue's: content shown as it is
    // (log lines, a licence, a terminal) or a part the design keeps in
    // English as a whole. The catalogue check leaves them out.
    std::function<bool(const QWidget *)> keptAsIs;
};

// Runs every check over the visible windows of the application: the
// painted texts and icons of each window that is not dimmed behind a dialog,
// the dialogs' buttons against the screen, and how dialogs stack.
QList<ScreenFinding> auditScreen(const AuditOptions &options);

// The visible top-level windows, bottom first (a window opened over another
// follows it), and the screen as the user sees it.
QList<QWidget *> visibleWindows();
QImage composeScreen(const QRect &screen);
