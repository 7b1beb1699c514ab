#pragma once

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

// One character cell as the view draws it.
struct TerminalCell {
    QString text; // "" for an empty cell and for the right half of a wide character
    int width = 1; // 2 for the left half of a wide character
    QColor foreground;
    QColor background;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
};

// A place in the buffer: lines 0 .. rows-1 are the screen, negative lines
// the scroll-back (-1 the newest line that left the screen).
struct TerminalPos {
    int line = 0;
    int column = 0;
    bool operator==(const TerminalPos &) const = default;
    auto operator<=>(const TerminalPos &) const = default;
};

// The terminal's state: the screen and its scroll-back, fed with the
// child's output and turning keys and pastes into the child's input. The
// escape sequences are interpreted by libvterm.
class TerminalModel : public QObject {
    Q_OBJECT
public:
    TerminalModel(int rows, int columns, int scrollbackLines, QObject *parent = nullptr);
    ~TerminalModel() override;

    int rows() const { return _rows; }
    int columns() const { return _columns; }
    // Fits the terminal to `rows` x `columns`; resized() follows a change.
    void resize(int rows, int columns);

    // Feeds output of the child.
    void write(const QString &text);

    // A key typed (Qt key code, modifiers, the text it produced); false when
    // the key produces nothing for the child.
    bool keyPress(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    // Pasted text: wrapped in the bracketed-paste markers when the child has
    // asked for them, line ends sent as carriage returns.
    void paste(const QString &text);

    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const { return _cursorVisible; }

    int scrollbackSize() const { return int(_scrollback.size()); }
    TerminalCell cell(int line, int column) const;
    // The text of a line, up to (not including) `endColumn` (-1: all of it).
    QString lineText(int line, int endColumn = -1) const;
    // The text from `from` to `to` (both cells included, in either order);
    // lines end in a line break unless the line runs on into the next.
    QString text(TerminalPos from, TerminalPos to) const;
    // Scroll-back and screen.
    QString allText() const;

    QColor defaultBackground() const { return _background; }
    QColor defaultForeground() const { return _foreground; }

Q_SIGNALS:
    // Bytes for the child (typed keys, pastes, the terminal's own answers).
    void userInput(const QByteArray &bytes);
    void resized(int columns, int rows);
    // Something on the screen changed.
    void changed();

private:
    struct Impl;
    struct StoredCell {
        uint32_t chars[6];
        int width;
        quint16 attrs;
        QRgb fg;
        QRgb bg;
    };
    using StoredLine = std::vector<StoredCell>;

    StoredCell store(const void *vtermCell) const;
    TerminalCell toCell(const StoredCell &c) const;
    StoredCell screenCell(int row, int column) const;
    StoredCell cellAt(int line, int column) const;
    bool runsOn(int line) const;
    void flushInput();

    friend struct TerminalModelCallbacks;
    std::unique_ptr<Impl> _d;
    int _rows;
    int _columns;
    int _maxScrollback;
    std::deque<StoredLine> _scrollback;
    bool _cursorVisible = true;
    QByteArray _pendingInput;
    QColor _foreground{0xd8, 0xd8, 0xd8};
    QColor _background{0x1e, 0x1e, 0x1e};
};
