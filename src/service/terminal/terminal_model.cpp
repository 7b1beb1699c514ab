/*
 * Runs a libvterm terminal and keeps the lines that scroll off its top. Child output enters
 * through write(); while libvterm parses it, the callbacks mark the model dirty, move lines to or
 * from the scroll-back and collect reply bytes in _pendingInput. Keys and pastes fill that same
 * buffer, which flushInput() sends out as userInput(). No signal is emitted from inside a libvterm
 * callback: the public methods emit once libvterm has returned. Readers go through cellAt(), which
 * joins the live screen and the stored lines under one line numbering.
 */
#include "service/terminal/terminal_model.h"

#include <vterm.h>

#include <cstring>

namespace {
// libvterm puts this value in chars[0] of the column after a wide character, so it must not be
// converted to text.
constexpr uint32_t kRightHalf = 0xFFFFFFFFu;
// Packed into StoredCell::attrs by store(); popLine() and toCell() unpack them, so a new bit has
// to be handled in all three.
enum AttrBit : quint16 { kBold = 1, kUnderline = 2, kItalic = 4, kReverse = 8, kStrike = 16 };

VTermColor rgbColor(QRgb rgb)
{
    VTermColor c;
    vterm_color_rgb(&c, uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
    return c;
}

// Joins a cell's base character and its combining marks. A full cell has no terminating zero,
// hence the bound on the index.
QString cellChars(const uint32_t *chars)
{
    QString out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && chars[i] && chars[i] != kRightHalf; ++i) {
        const char32_t c = chars[i];
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// One entry of the key table: a Qt key and the terminal key it is.
struct KeyEntry {
    int qtKey;
    VTermKey key;
};
// Backtab shares the Tab entry; keyPress() adds the Shift that tells them apart.
constexpr KeyEntry kKeys[] = {
    {Qt::Key_Return, VTERM_KEY_ENTER},  {Qt::Key_Enter, VTERM_KEY_ENTER},     {Qt::Key_Tab, VTERM_KEY_TAB},
    {Qt::Key_Backtab, VTERM_KEY_TAB},   {Qt::Key_Backspace, VTERM_KEY_BACKSPACE},
    {Qt::Key_Escape, VTERM_KEY_ESCAPE}, {Qt::Key_Up, VTERM_KEY_UP},           {Qt::Key_Down, VTERM_KEY_DOWN},
    {Qt::Key_Left, VTERM_KEY_LEFT},     {Qt::Key_Right, VTERM_KEY_RIGHT},     {Qt::Key_Insert, VTERM_KEY_INS},
    {Qt::Key_Delete, VTERM_KEY_DEL},    {Qt::Key_Home, VTERM_KEY_HOME},       {Qt::Key_End, VTERM_KEY_END},
    {Qt::Key_PageUp, VTERM_KEY_PAGEUP}, {Qt::Key_PageDown, VTERM_KEY_PAGEDOWN},
};
} // namespace

struct TerminalModel::Impl {
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    VTermState *state = nullptr;
    // Set by the callbacks and cleared by write(), so one write() emits changed() once at most,
    // however many cells it touched.
    bool dirty = false;
};

// The functions libvterm calls, with the model as `user`. They are friends of the model because
// they change its private state directly.
struct TerminalModelCallbacks {
    static int damage(VTermRect, void *user)
    {
        static_cast<TerminalModel *>(user)->_d->dirty = true;
        return 1;
    }
    static int moveCursor(VTermPos, VTermPos, int visible, void *user)
    {
        auto *self = static_cast<TerminalModel *>(user);
        self->_cursorVisible = visible;
        self->_d->dirty = true;
        return 1;
    }
    // Answers 1 for properties it ignores too, because libvterm does not apply a property change
    // that is refused with 0.
    static int setTermProp(VTermProp prop, VTermValue *value, void *user)
    {
        auto *self = static_cast<TerminalModel *>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            self->_cursorVisible = value->boolean;
            self->_d->dirty = true;
        }
        return 1;
    }
    static int pushLine(int cols, const VTermScreenCell *cells, void *user)
    {
        auto *self = static_cast<TerminalModel *>(user);
        if (self->_maxScrollback <= 0)
            return 1;
        TerminalModel::StoredLine line;
        line.reserve(size_t(cols));
        for (int i = 0; i < cols; ++i)
            line.push_back(self->store(&cells[i]));
        self->_scrollback.push_back(std::move(line));
        while (int(self->_scrollback.size()) > self->_maxScrollback)
            self->_scrollback.pop_front();
        return 1;
    }
    // The reverse of pushLine(): libvterm asks for the newest stored line when the screen grows.
    // The line is taken out of the scroll-back, so it is never in both places; 0 says there is
    // none.
    static int popLine(int cols, VTermScreenCell *cells, void *user)
    {
        auto *self = static_cast<TerminalModel *>(user);
        if (self->_scrollback.empty())
            return 0;
        const TerminalModel::StoredLine line = std::move(self->_scrollback.back());
        self->_scrollback.pop_back();
        for (int i = 0; i < cols; ++i) {
            VTermScreenCell &c = cells[i];
            // Clears the attributes that StoredCell does not keep, as libvterm reads the whole
            // cell back.
            std::memset(&c, 0, sizeof c);
            // A stored line keeps its old width. One of 80 cells popped into 100 columns gets
            // blanks in columns 80 to 99; popped into 60, it loses the rest.
            if (i < int(line.size())) {
                const TerminalModel::StoredCell &s = line[size_t(i)];
                // Copies the size of libvterm's array, so StoredCell::chars must not be smaller
                // than that.
                std::memcpy(c.chars, s.chars, sizeof c.chars);
                c.width = char(s.width);
                c.attrs.bold = (s.attrs & kBold) != 0;
                c.attrs.underline = (s.attrs & kUnderline) ? 1 : 0;
                c.attrs.italic = (s.attrs & kItalic) != 0;
                c.attrs.reverse = (s.attrs & kReverse) != 0;
                c.attrs.strike = (s.attrs & kStrike) != 0;
                c.fg = rgbColor(s.fg);
                c.bg = rgbColor(s.bg);
            } else {
                c.width = 1;
                c.fg = rgbColor(self->_foreground.rgb());
                c.bg = rgbColor(self->_background.rgb());
            }
        }
        return 1;
    }
    // Only collects the bytes; the method that called into libvterm sends them with flushInput()
    // afterwards.
    static void output(const char *bytes, size_t len, void *user)
    {
        static_cast<TerminalModel *>(user)->_pendingInput.append(bytes, qsizetype(len));
    }
};

namespace {
// Filled by position, so the order must match libvterm's struct; the null entries are callbacks
// the model does not use.
const VTermScreenCallbacks kScreenCallbacks = {
    &TerminalModelCallbacks::damage,      nullptr, &TerminalModelCallbacks::moveCursor,
    &TerminalModelCallbacks::setTermProp, nullptr, nullptr,
    &TerminalModelCallbacks::pushLine,    &TerminalModelCallbacks::popLine,
};
}

TerminalModel::TerminalModel(int rows, int columns, int scrollbackLines, QObject *parent)
    : QObject(parent), _d(std::make_unique<Impl>()), _rows(std::max(rows, 1)), _columns(std::max(columns, 1)),
      _maxScrollback(scrollbackLines)
{
    // The sizes passed here are already clamped to at least 1 by the initializers.
    _d->vt = vterm_new(_rows, _columns);
    vterm_set_utf8(_d->vt, 1);
    // The callbacks hold a raw pointer to this model, so it must stay at this address for as long
    // as the vterm lives.
    vterm_output_set_callback(_d->vt, &TerminalModelCallbacks::output, this);
    _d->screen = vterm_obtain_screen(_d->vt);
    _d->state = vterm_obtain_state(_d->vt);
    vterm_screen_set_callbacks(_d->screen, &kScreenCallbacks, this);
    // Damage is merged and held back from here on, which is why write() and resize() flush it
    // explicitly.
    vterm_screen_set_damage_merge(_d->screen, VTERM_DAMAGE_SCROLL);
    // Gives full-screen programs a second buffer, so the normal screen is still there when they
    // leave.
    vterm_screen_enable_altscreen(_d->screen, 1);
    const VTermColor fg = rgbColor(_foreground.rgb());
    const VTermColor bg = rgbColor(_background.rgb());
    vterm_state_set_default_colors(_d->state, &fg, &bg);
    // The hard reset comes last, so that it already works with the callbacks and default colours
    // set above.
    vterm_screen_reset(_d->screen, 1);
}

TerminalModel::~TerminalModel()
{
    // Frees the screen and state too, as both belong to the vterm.
    vterm_free(_d->vt);
}

void TerminalModel::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    // An unchanged size emits nothing, so a view may call this on each layout pass.
    if (rows == _rows && columns == _columns)
        return;
    _rows = rows;
    _columns = columns;
    // May call pushLine() or popLine(), so the scroll-back can change its length here.
    vterm_set_size(_d->vt, rows, columns);
    vterm_screen_flush_damage(_d->screen);
    // The signal takes columns first, the reverse of this method's parameters.
    Q_EMIT resized(columns, rows);
    Q_EMIT changed();
}

void TerminalModel::write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // libvterm keeps its parser state between calls, so an escape sequence may be split over two
    // writes.
    vterm_input_write(_d->vt, bytes.constData(), size_t(bytes.size()));
    // Must come before the test of `dirty`, since the held-back damage callback runs here.
    vterm_screen_flush_damage(_d->screen);
    flushInput(); // answers to the child's queries
    if (_d->dirty) {
        // Cleared before the signal, so a slot that writes again gets its own changed().
        _d->dirty = false;
        Q_EMIT changed();
    }
}

void TerminalModel::flushInput()
{
    if (_pendingInput.isEmpty())
        return;
    // The buffer is emptied before the signal, so a slot that calls back into the model cannot
    // send the same bytes twice.
    const QByteArray bytes = std::exchange(_pendingInput, QByteArray());
    Q_EMIT userInput(bytes);
}

// Tries the key table, then F1 to F12, then Ctrl with a letter, and last the produced text; the
// first match wins.
bool TerminalModel::keyPress(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    for (const KeyEntry &k : kKeys) {
        if (k.qtKey == key) {
            // Qt reports Shift+Tab as Backtab, so Shift is forced on to make libvterm send a
            // back-tab.
            vterm_keyboard_key(_d->vt, k.key, VTermModifier(key == Qt::Key_Backtab ? mod | VTERM_MOD_SHIFT : mod));
            flushInput();
            return true;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        vterm_keyboard_key(_d->vt, VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1)), VTermModifier(mod));
        flushInput();
        return true;
    }
    if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Uses the key code, as the text of a Ctrl combination may already be a control character.
        // Ctrl+C gives 'a' + 2 = 'c', which libvterm turns into byte 0x03; with Shift dropped,
        // Ctrl+Shift+C gives the same.
        vterm_keyboard_unichar(_d->vt, uint32_t('a' + (key - Qt::Key_A)), VTermModifier(mod & ~VTERM_MOD_SHIFT));
        flushInput();
        return true;
    }
    if (text.isEmpty())
        return false;
    // Shift is already in the text.
    const int textMod = mod & VTERM_MOD_ALT;
    for (const char32_t c : text.toUcs4()) {
        // Control characters go out as they are. They keep their place among the others because
        // libvterm's output is appended to the same buffer.
        if (c < 0x20 || c == 0x7f)
            _pendingInput.append(char(c));
        else
            vterm_keyboard_unichar(_d->vt, uint32_t(c), VTermModifier(textMod));
    }
    flushInput();
    return true;
}

void TerminalModel::paste(const QString &text)
{
    QString body = text;
    // Must precede the single "\n" replacement, or "\r\n" would become two carriage returns.
    // "a\r\nb\nc" ends as "a\rb\rc".
    body.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // The start and end calls write their markers into _pendingInput through output(), so the body
    // has to be appended between them.
    vterm_keyboard_start_paste(_d->vt);
    _pendingInput.append(body.toUtf8());
    vterm_keyboard_end_paste(_d->vt);
    flushInput();
}

int TerminalModel::cursorRow() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(_d->state, &pos);
    return pos.row;
}

int TerminalModel::cursorColumn() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(_d->state, &pos);
    return pos.col;
}

TerminalModel::StoredCell TerminalModel::store(const void *vtermCell) const
{
    const auto *c = static_cast<const VTermScreenCell *>(vtermCell);
    StoredCell s{};
    std::memcpy(s.chars, c->chars, sizeof s.chars);
    s.width = c->width;
    s.attrs = quint16((c->attrs.bold ? kBold : 0) | (c->attrs.underline ? kUnderline : 0) |
                      (c->attrs.italic ? kItalic : 0) | (c->attrs.reverse ? kReverse : 0) |
                      (c->attrs.strike ? kStrike : 0));
    VTermColor fg = c->fg;
    VTermColor bg = c->bg;
    // Read before the conversion below, which clears the default-colour flags.
    const bool defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&fg);
    const bool defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&bg);
    vterm_screen_convert_color_to_rgb(_d->screen, &fg);
    vterm_screen_convert_color_to_rgb(_d->screen, &bg);
    s.fg = defaultFg ? _foreground.rgb() : qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    s.bg = defaultBg ? _background.rgb() : qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    return s;
}

TerminalModel::StoredCell TerminalModel::screenCell(int row, int column) const
{
    VTermScreenCell c;
    std::memset(&c, 0, sizeof c);
    vterm_screen_get_cell(_d->screen, VTermPos{row, column}, &c);
    return store(&c);
}

TerminalModel::StoredCell TerminalModel::cellAt(int line, int column) const
{
    if (line >= 0 && line < _rows && column >= 0 && column < _columns)
        return screenCell(line, column);
    if (line < 0 && -line <= int(_scrollback.size())) {
        // Line -1 is the back of the deque: with 100 stored lines, -1 is index 99 and -100 is
        // index 0.
        const StoredLine &l = _scrollback[_scrollback.size() - size_t(-line)];
        if (column >= 0 && column < int(l.size()))
            return l[size_t(column)];
    }
    // Positions outside the buffer, or past the end of a narrower stored line, read as a blank
    // cell in the default colours.
    StoredCell empty{};
    empty.width = 1;
    empty.fg = _foreground.rgb();
    empty.bg = _background.rgb();
    return empty;
}

TerminalCell TerminalModel::toCell(const StoredCell &s) const
{
    TerminalCell c;
    c.text = cellChars(s.chars);
    c.width = s.chars[0] == kRightHalf ? 0 : std::max(s.width, 1);
    c.foreground = QColor::fromRgb(s.fg);
    c.background = QColor::fromRgb(s.bg);
    // Swapped only for drawing; the stored cell keeps its colours and the bit apart so that
    // popLine() can hand both back.
    if (s.attrs & kReverse)
        std::swap(c.foreground, c.background);
    c.bold = s.attrs & kBold;
    c.italic = s.attrs & kItalic;
    c.underline = s.attrs & kUnderline;
    c.strike = s.attrs & kStrike;
    return c;
}

TerminalCell TerminalModel::cell(int line, int column) const
{
    return toCell(cellAt(line, column));
}

QString TerminalModel::lineText(int line, int endColumn) const
{
    int width = _columns;
    if (line < 0)
        width = -line <= int(_scrollback.size()) ? int(_scrollback[_scrollback.size() - size_t(-line)].size()) : 0;
    // A negative endColumn means the whole line; a larger one than the line's width is cut to it.
    const int end = endColumn < 0 ? width : std::min(endColumn, width);
    QString out;
    for (int col = 0; col < end; ++col) {
        const StoredCell s = cellAt(line, col);
        if (s.chars[0] == kRightHalf)
            continue;
        out += s.chars[0] ? cellChars(s.chars) : QStringLiteral(" ");
    }
    return out;
}

// Judged by the last column alone: anything but a blank there counts as running on into the next
// line, a wide character's right half included.
bool TerminalModel::runsOn(int line) const
{
    int width = _columns;
    if (line < 0)
        width = -line <= int(_scrollback.size()) ? int(_scrollback[_scrollback.size() - size_t(-line)].size()) : 0;
    if (width <= 0)
        return false;
    const StoredCell last = cellAt(line, width - 1);
    return last.chars[0] != 0 && last.chars[0] != uint32_t(' ');
}

QString TerminalModel::text(TerminalPos from, TerminalPos to) const
{
    if (to < from)
        std::swap(from, to);
    QString out;
    for (int line = from.line; line <= to.line; ++line) {
        const int startCol = line == from.line ? from.column : 0;
        // `to` is included in the range while lineText() excludes its end column, hence the + 1.
        const QString whole = lineText(line, line == to.line ? to.column + 1 : -1);
        // Columns and characters differ around wide characters: cut by column.
        QString piece;
        int col = 0;
        for (int c = 0; c < startCol; ++c) {
            if (cellAt(line, c).chars[0] != kRightHalf)
                ++col;
        }
        piece = whole.mid(col);
        if (line == to.line) {
            out += piece;
            break;
        }
        // A full line is joined to the next without a break. Another loses its padding first: "ls"
        // and 78 blanks in 80 columns become "ls\n".
        if (runsOn(line)) {
            out += piece;
        } else {
            while (piece.endsWith(QLatin1Char(' ')))
                piece.chop(1);
            out += piece + QLatin1Char('\n');
        }
    }
    return out;
}

QString TerminalModel::allText() const
{
    QString out = text({-int(_scrollback.size()), 0}, {_rows - 1, _columns - 1});
    // The empty screen rows below the last output.
    while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}
