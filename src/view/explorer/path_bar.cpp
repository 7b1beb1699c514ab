/*
 * Runs an editable path line: the remote's name stands before the field, buttons after it, and a
 * popup of suggested folders hangs below. ExplorerViewState holds the shown folder, the
 * suggestions and the chosen one; the widgets hand typing, keys and clicks to it and redraw when
 * its signals come back. Typing and focus changes act only after a short wait, and the delayed
 * step looks at the field again when it runs. setFieldText raises a flag while it writes, so that
 * a path coming from the state is not taken for typing.
 */
#include "view/explorer/path_bar.h"

#include "controller/explorer/explorer_view_state.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_hooks.h"
#include "view/explorer/explorer_widgets.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVariantAnimation>

namespace {
// How long the typing must rest before suggestions are asked for; a further edit that calls for
// suggestions starts the wait anew.
const Ms kTypingPause{200};
const Ms kFocusDelay{200};

// An icon button of the bar: the icon tinted in the theme's colours.
class BarButton : public QToolButton {
public:
    BarButton(const QString &name, QWidget *parent) : QToolButton(parent)
    {
        setObjectName(name);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(30, 30);
        setIconSize(QSize(20, 20));
    }
    // An invalid colour stands for the theme's text colour, which paintEvent looks up each time,
    // so such a button follows a theme change by itself. A valid colour is kept as given and must
    // be passed again when the theme changes.
    void setIconName(const QString &icon, const QColor &color)
    {
        _icon = icon;
        _color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::withAlpha(currentTheme().text, 30));
            p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        }
        QColor c = _color.isValid() ? _color : currentTheme().text;
        if (!isEnabled() && !_keepColorWhenDisabled)
            c = AppTheme::withAlpha(c, 90);
        const int s = iconSize().width();
        // The pixmap is made for the screen's pixel ratio but drawn into a rectangle of logical
        // size: a 20-pixel icon in a 30-pixel button starts at (30 - 20) / 2 = 5.
        p.drawPixmap(QRect((width() - s) / 2, (height() - s) / 2, s, s), explorerIcon(_icon, s, c, devicePixelRatioF()));
    }

public:
    // Lets a disabled button show its full colour: the filled star of an alias tab is a mark of
    // state, not a faded action.
    bool _keepColorWhenDisabled = false;

private:
    QString _icon;
    QColor _color;
};

// A cast without a run-time check, valid only for buttons created as BarButton, as PathBar's
// constructor does.
BarButton *barButton(QToolButton *b)
{
    return static_cast<BarButton *>(b);
}
} // namespace

// ---- FolderSuggestionPopup ------------------------------------------------------------------

FolderSuggestionPopup::FolderSuggestionPopup(ExplorerViewState *state, QWidget *window) : QFrame(window), _state(state)
{
    // A child of the window, not of the bar, so that it can reach below the bar and lie over other
    // content without being clipped.
    setObjectName(QStringLiteral("folderSuggestionPopup"));
    // Without tracking, move events come only while a button is held, and the hover line would not
    // follow the mouse.
    setMouseTracking(true);
    setFixedWidth(kWidth);
    hide();
}

// Fits the popup to the state's current folders and hangs it 40 pixels below the field's top edge.
// mapTo needs the popup's parent to be an ancestor of the field, which the window given in
// refreshPopup is.
void FolderSuggestionPopup::place(QWidget *field)
{
    const int lines = int(_state->popupFolders().size());
    // Four pixels of padding above and four below the lines; what goes beyond kMaxHeight is
    // reached by scrolling.
    setFixedHeight(std::clamp(lines * kLineHeight + 8, 8, kMaxHeight));
    const QPoint at = field->mapTo(parentWidget(), QPoint(0, 40));
    move(at);
    // A shorter list can leave the old offset beyond its end. maxOffset() reads the height, so
    // this must come after the height is set.
    _offset = std::min(_offset, maxOffset());
    raise();
    update();
}

// The farthest the lines may be scrolled up, which puts the last one just above the bottom
// padding; 0 when all of them fit.
int FolderSuggestionPopup::maxOffset() const
{
    return std::max(0, int(_state->popupFolders().size()) * kLineHeight + 8 - height());
}

// Turns a y coordinate into a folder index by undoing the 4-pixel padding and the offset that
// paintEvent applies; -1 means no folder there. The division rounds toward zero, so the top
// padding counts as the first line.
int FolderSuggestionPopup::lineAt(int y) const
{
    const int line = (y - 4 + _offset) / kLineHeight;
    return line >= 0 && line < _state->popupFolders().size() ? line : -1;
}

// Spreads the scroll range evenly over the indices, so the first folder gives offset 0, the last
// gives maxOffset() and the ones between stay in view. With 11 folders and a range of 200, index 5
// scrolls to 5 * 200 / 10 = 100. Without a choice it goes back to the top.
void FolderSuggestionPopup::scrollToSelected()
{
    const int count = int(_state->popupFolders().size());
    const int index = _state->popupSelectedIndex();
    // A single folder would make the division by count - 1 below a division by zero.
    if (count < 2 || !isVisible())
        return;
    const int target = index < 0 ? 0 : int(index * (double(maxOffset()) / (count - 1)));
    auto *anim = new QVariantAnimation(this);
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    anim->setStartValue(_offset);
    anim->setEndValue(target);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _offset = v.toInt();
        update();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// Reads the folders and the choice from the state at each paint; the popup itself keeps only its
// scroll offset and the hovered line, so a change in the state needs no more than an update().
void FolderSuggestionPopup::paintEvent(QPaintEvent *)
{
    const AppTheme &t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = t.isDark() ? t.surface : QColor(Qt::white);
    bg.setAlpha(250);
    p.setPen(QPen(AppTheme::withAlpha(t.text, 40), 1));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    // Lines scrolled partly out of view are cut at the border instead of being drawn over it.
    p.setClipRect(rect().adjusted(1, 1, -1, -1));
    QFont f = font();
    f.setPixelSize(14);
    const QList<FileItemPtr> &folders = _state->popupFolders();
    for (int i = 0; i < folders.size(); ++i) {
        const QRect line(4, 4 + i * kLineHeight - _offset, width() - 8, kLineHeight);
        if (line.bottom() < 0 || line.top() > height())
            continue;
        const bool chosen = i == _state->popupSelectedIndex();
        if (chosen || i == _hover) {
            p.setPen(Qt::NoPen);
            // The choice made with the arrow keys is tinted more strongly than the hovered line,
            // and wins where both fall on one line.
            p.setBrush(AppTheme::withAlpha(t.firstAccent(), chosen ? 70 : 30));
            p.drawRoundedRect(line, 4, 4);
        }
        p.drawPixmap(QRect(line.left() + 6, line.top() + 4, 20, 20),
                     explorerIcon(QStringLiteral("folder"), 20, QColor(0xFFFBC02D), devicePixelRatioF()));
        // One font object serves all lines, so bold has to be set or cleared for each.
        f.setBold(chosen);
        p.setFont(f);
        p.setPen(t.text);
        const QRect text = line.adjusted(34, 0, -6, 0);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(folders[i]->Name, Qt::ElideRight, text.width()));
    }
}

void FolderSuggestionPopup::mouseMoveEvent(QMouseEvent *e)
{
    const int line = lineAt(e->position().toPoint().y());
    if (line != _hover) {
        _hover = line;
        update();
    }
}

void FolderSuggestionPopup::leaveEvent(QEvent *)
{
    _hover = -1;
    update();
}

void FolderSuggestionPopup::mouseReleaseEvent(QMouseEvent *e)
{
    // Worked out from the release point, so a press that slides to another line picks the line
    // where the button is let go; outside the lines nothing is chosen.
    const int line = lineAt(e->position().toPoint().y());
    if (e->button() == Qt::LeftButton && line >= 0)
        Q_EMIT folderChosen(_state->popupFolders()[line]);
}

void FolderSuggestionPopup::wheelEvent(QWheelEvent *e)
{
    // One notch of a common wheel reports 120, which moves the list 30 pixels. Turning away from
    // the user is positive and lowers the offset, back toward the first folder.
    _offset = std::clamp(_offset - e->angleDelta().y() / 4, 0, maxOffset());
    update();
}

// ---- PathBar -------------------------------------------------------------------------------

PathBar::PathBar(ExplorerViewState *state, QWidget *parent) : QWidget(parent), _state(state)
{
    // The object names set here are the selectors of the style sheet in applyTheme; renaming one
    // drops its rule there.
    setObjectName(QStringLiteral("pathBar"));
    setFixedHeight(ExplorerViewState::kPathBarHeight);
    // A QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("pathFieldBox"));
    _box->setFixedHeight(30);
    auto *bl = new QHBoxLayout(_box);
    bl->setContentsMargins(8, 0, 8, 0);
    bl->setSpacing(2);
    _remote = new QLabel(_box);
    _remote->setObjectName(QStringLiteral("pathRemoteLabel"));
    // A name that looks like markup is shown letter by letter instead of being rendered.
    _remote->setTextFormat(Qt::PlainText);
    _remote->setCursor(Qt::PointingHandCursor);
    // A label has no clicked signal, so eventFilter watches for the mouse release.
    _remote->installEventFilter(this);
    bl->addWidget(_remote);
    _chevron = new QLabel(_box);
    _chevron->setFixedSize(18, 18);
    bl->addWidget(_chevron);
    _field = new QLineEdit(_box);
    _field->setObjectName(QStringLiteral("pathField"));
    _field->setFrame(false);
    // Sends a right click to showFieldMenu in place of the field's own menu.
    _field->setContextMenuPolicy(Qt::CustomContextMenu);
    // Taken by a click only: when a tab opens or another goes, the toolkit
    // hands the keyboard focus on along the Tab chain, and an empty field
    // that gets it offers its folders at once, which nobody asked for.
    _field->setFocusPolicy(Qt::ClickFocus);
    bl->addWidget(_field, 1);
    bl->addSpacing(10);
    _alias = new BarButton(QStringLiteral("aliasButton"), _box);
    _alias->setFixedSize(24, 24);
    bl->addWidget(_alias);
    row->addWidget(_box, 1);
    row->addSpacing(8);
    _mount = new BarButton(QStringLiteral("mountButton"), this);
    _edit = new BarButton(QStringLiteral("editRemoteButton"), this);
    _reload = new BarButton(QStringLiteral("reloadButton"), this);
    row->addWidget(_mount);
    row->addWidget(_edit);
    row->addWidget(_reload);
    row->addSpacing(8);

    connect(_alias, &QToolButton::clicked, this, [this] {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_show_create_alias"));
        Q_EMIT aliasRequested();
    });
    connect(_mount, &QToolButton::clicked, this, [this] {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_mount"));
        Q_EMIT mountRequested();
    });
    connect(_edit, &QToolButton::clicked, this, [this] {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_edit_remote"));
        Q_EMIT editRemoteRequested();
    });
    connect(_reload, &QToolButton::clicked, this, [this] {
        _state->removePopup();
        UsageDataCollector::instance().logEvent(QStringLiteral("click_reload"));
        Q_EMIT reloadRequested();
    });

    connect(_field, &QLineEdit::textChanged, this, [this] {
        // setText emits textChanged as well; the flag tells a path written by setFieldText from an
        // edit.
        if (!_settingText)
            onTextChanged();
    });
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        startUserTask(this, QStringLiteral("Open the folder"), _state->handlePathChange(_field->text()));
    });
    DialogHost::keepEnterInField(_field);
    connect(_field, &QLineEdit::customContextMenuRequested, this,
            [this](const QPoint &p) { showFieldMenu(_field->mapToGlobal(p)); });
    // The filter sees the field's keys and focus changes before the field does, so it can keep a
    // key such as Down for the popup.
    _field->installEventFilter(this);

    connect(_state, &ExplorerViewState::pathTextChanged, this, [this](const QString &text) {
        setFieldText(text);
        refresh();
    });
    connect(_state, &ExplorerViewState::popupChanged, this, &PathBar::refreshPopup);
    connect(_state, &ExplorerViewState::folderNotFound, this, [this] {
        showSnackBar(this, QStringLiteral("Folder not found"), currentTheme().error, std::chrono::milliseconds(2000));
    });
    connect(_state, &ExplorerViewState::selectedFolderChanged, this, &PathBar::refresh);
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, &PathBar::refresh);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &PathBar::applyTheme);
    applyTheme();
    // The state's signals tell only of later changes, so the path at the start is read here.
    setFieldText(_state->selectedFolder() ? _state->selectedFolder()->Path : QString());
    refresh();
}

// textChanged is emitted within setText, so the flag must be up before the call and down only
// after it. Otherwise a path set while the field has the focus would run through onTextChanged and
// could open suggestions.
void PathBar::setFieldText(const QString &text)
{
    _settingText = true;
    _field->setText(text);
    _field->setCursorPosition(int(text.size()));
    _settingText = false;
}

// Built from the field's present text, so a path that was typed but not opened yet is what gets
// copied. Without a shown folder there is no remote to add, and the text is returned alone.
QString PathBar::fullPathWithRemote() const
{
    const FileItemPtr shown = _state->selectedFolder();
    return shown ? ExplorerViewState::fullPathWithRemote(*shown, _field->text()) : _field->text();
}

void PathBar::showFieldMenu(const QPoint &globalPos)
{
    QMenu *menu = _field->createStandardContextMenu();
    // The caller owns the menu that createStandardContextMenu returns, and popup() comes back
    // while it is still open, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction *copy = menu->addAction(AppLocalizations::of().copyFullPath());
    copy->setObjectName(QStringLiteral("copyFullPath"));
    connect(copy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(fullPathWithRemote()); });
    menu->popup(globalPos);
}

// Brings the label and buttons in line with the shown folder, the kind of tab, the hooks, the
// language and the theme. It runs again on a change of folder, path text, language or theme, so it
// sets the state of the buttons for both the alias and the plain case.
void PathBar::refresh()
{
    const AppLocalizations &t = AppLocalizations::of();
    const AppTheme &theme = currentTheme();
    const FileItemPtr shown = _state->selectedFolder();
    QString remote;
    // A folder whose remote is unset or empty is labelled with its own name.
    if (shown)
        remote = shown->Remote && !shown->Remote->isEmpty() ? *shown->Remote : shown->Name;
    _remote->setText(remote);
    // Fills in the path only while the field lacks the focus; otherwise a user who has just
    // cleared it to type a new path would get the old one back.
    if (_field->text().isEmpty() && shown && !shown->Path.isEmpty() && !_field->hasFocus())
        setFieldText(shown->Path);
    // A hook that is not set leaves its button disabled, whatever the kind of tab.
    const ExplorerHooks &hooks = ExplorerHooks::instance();
    const bool local = _state->isLocalTab();
    const bool alias = _state->isAliasTab();
    auto *star = barButton(_alias);
    if (alias) {
        star->setIconName(QStringLiteral("star"), theme.secondary);
        star->_keepColorWhenDisabled = true;
        _alias->setEnabled(false);
        _alias->setToolTip(QString());
    } else {
        star->setIconName(QStringLiteral("star_border"), theme.isDark() ? QColor(Qt::white) : theme.text);
        _alias->setEnabled(bool(hooks.createAlias));
        _alias->setToolTip(t.createAsAlias());
    }
    _mount->setVisible(!local);
    barButton(_mount)->setIconName(QStringLiteral("hard_drive"), QColor());
    // An alias tab keeps the button in view but disabled, and the tooltip gives the reason.
    _mount->setEnabled(!alias && bool(hooks.mountDialog));
    _mount->setToolTip(alias ? t.cannotMountAliasRemote() : t.mount());
    _edit->setVisible(!local);
    barButton(_edit)->setIconName(QStringLiteral("settings"), QColor());
    _edit->setEnabled(bool(hooks.editRemote));
    _edit->setToolTip(t.editRemote());
    barButton(_reload)->setIconName(QStringLiteral("refresh"), QColor());
    _reload->setToolTip(t.reload());
}

// Rebuilds what holds theme colours by value: the style sheet, the chevron's pixmap and, through
// refresh(), the star. The popup reads the theme while painting and needs only an update.
void PathBar::applyTheme()
{
    const AppTheme &t = currentTheme();
    // Writes the colour with its alpha, which QColor::name() leaves out by default.
    const auto rgba = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    setStyleSheet(QStringLiteral("#pathBar { background: %1; }"
                                 "#pathFieldBox { background: %2; border-radius: 6px; }"
                                 "#pathRemoteLabel { color: %3; font-weight: bold; }"
                                 "#pathField { background: transparent; color: %3; border: none; padding: 0; }")
                      .arg(rgba(t.surface), rgba(t.isDark() ? t.background : QColor(Qt::white)), rgba(t.text)));
    _chevron->setPixmap(explorerIcon(QStringLiteral("chevron_right"), 18, AppTheme::withAlpha(t.text, 160),
                                     devicePixelRatioF()));
    refresh();
    if (_popup)
        _popup->update();
}

// Decides after an edit whether suggestions are wanted, and if so asks the state for them once the
// typing pauses. Return and a loss of focus can still stop the request during the pause.
void PathBar::onTextChanged()
{
    if (!_field->hasFocus())
        return;
    // Done ahead of the early return below, so that any edit by the user drops the earlier choice
    // and Enter goes by the text again.
    _state->forgetPopupChoice();
    const QString text = _field->text();
    const FileItemPtr shown = _state->selectedFolder();
    // Suggestions are for an empty field or a text with a slash other than the shown path. With
    // "/a/b" shown, "docs" and "/a/b" close the popup, while "/a/do" goes on to the timer.
    if (!text.isEmpty() && (!text.contains(QLatin1Char('/')) || (shown && text == shown->Path))) {
        _state->removePopup();
        return;
    }
    if (_typingTimer)
        Clock::get().cancel(_typingTimer);
    // The bar may be gone when the pause ends; the pointer is then null and the callback does
    // nothing.
    QPointer<PathBar> self = this;
    _typingTimer = Clock::get().callLater(kTypingPause, this, [self, text]() {
        if (!self)
            return;
        // 0 means that no wait is pending; the checks before cancel rely on it.
        self->_typingTimer = 0;
        if (!text.isEmpty() && !self->_field->hasFocus())
            return;
        if (text.isEmpty())
            self->_field->setText(QStringLiteral("/"));
        // Reads the field again, since the captured text is still empty where "/" has just been
        // put in.
        startUserTask(self, QStringLiteral("Suggest folders"), self->_state->showFolderPopup(self->_field->text()));
    });
}

// Goes by the focus as it is 200 ms later, not by the event itself, so a focus that leaves and
// returns within that time keeps the popup open. An empty field that gained the focus goes through
// onTextChanged, whose own pause follows: its suggestions are asked for after about 200 + 200 =
// 400 ms.
void PathBar::onFocusChanged()
{
    QPointer<PathBar> self = this;
    Clock::get().callLater(kFocusDelay, this, [self]() {
        if (!self)
            return;
        if (!self->_field->hasFocus() && self->_state->isPopupVisible())
            self->_state->removePopup();
        else if (self->_field->hasFocus() && !self->_state->isPopupVisible() && self->_field->text().isEmpty())
            self->onTextChanged();
    });
}

// Makes the widget follow the state, which alone decides whether the popup is open. The popup is
// created when first needed, since window() gives the final window only once the bar has been
// placed in it, and is afterwards hidden and reused.
void PathBar::refreshPopup()
{
    if (!_state->isPopupVisible()) {
        if (_popup)
            _popup->hide();
        return;
    }
    if (!_popup) {
        _popup = new FolderSuggestionPopup(_state, window());
        connect(_popup, &FolderSuggestionPopup::folderChosen, this, [this](FileItemPtr folder) {
            startUserTask(this, QStringLiteral("Open the folder"), _state->selectFolderFromPopup(folder, _field->text()));
        });
    }
    // Placed before it is shown, so that it does not appear for a moment at its old spot or size.
    _popup->place(_field);
    _popup->show();
    _popup->update();
}

// Returning true keeps an event from the watched widget, false lets it through. For keys the order
// matters: Enter first cancels a pending suggestion request, then an open popup gets its keys, and
// only without a popup does Escape undo the edit. So the first Escape closes the popup and a
// second restores the path.
bool PathBar::eventFilter(QObject *o, QEvent *e)
{
    if (o == _remote) {
        // The remote's crumb leads to the remote's root.
        if (e->type() == QEvent::MouseButtonRelease) {
            const auto *m = static_cast<QMouseEvent *>(e);
            // The label still gets the release after the mouse was dragged off it, so the position
            // is checked and a press can be called off that way.
            if (m->button() == Qt::LeftButton && _remote->rect().contains(m->position().toPoint())) {
                _state->removePopup();
                _state->openShownRemoteRoot();
                return true;
            }
        }
        return false;
    }
    if (o != _field)
        return QWidget::eventFilter(o, e);
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
        onFocusChanged();
        // The field must still handle its own focus change, for instance to show or hide the
        // cursor.
        return false;
    }
    if (e->type() != QEvent::KeyPress)
        return false;
    auto *k = static_cast<QKeyEvent *>(e);
    // Repeats of a held key go straight to the field, so holding Down moves the choice by one
    // folder only.
    if (k->isAutoRepeat())
        return false;
    // Enter settles the typing: the suggestions its pause would open are
    // not wanted any more. It takes a suggestion only when the user chose
    // one (below); otherwise the typed path, and for an emptied field the
    // remote's top, as its crumb (a typed "/" is the remote's own "/",
    // another folder where the remote reads one apart).
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        if (_typingTimer) {
            Clock::get().cancel(_typingTimer);
            _typingTimer = 0;
        }
        if (_field->text().isEmpty()) {
            // (Without the focus the emptied field opens no suggestions.)
            _field->clearFocus();
            _state->removePopup();
            _state->openShownRemoteRoot();
            return true;
        }
    }
    if (_state->isPopupVisible()) {
        switch (k->key()) {
        case Qt::Key_Down:
            // The choice must move first, because scrollToSelected reads the new index from the
            // state.
            _state->arrowDown();
            if (_popup)
                _popup->scrollToSelected();
            return true;
        case Qt::Key_Up:
            _state->arrowUp();
            if (_popup)
                _popup->scrollToSelected();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const int index = _state->popupSelectedIndex();
            if (!_state->popupFolders().isEmpty() && index >= 0) {
                startUserTask(this, QStringLiteral("Open the folder"), _state->selectFolderFromPopup(_state->popupFolders()[index], _field->text()));
                // Taken here, or the field would emit returnPressed and the typed path would be
                // opened as well.
                return true;
            }
            // With nothing chosen the key goes on to the field, whose returnPressed opens the
            // typed path.
            return false;
        }
        case Qt::Key_Escape:
            // Closes the suggestions only; the typed text and the focus stay.
            _state->removePopup();
            return true;
        default:
            return false;
        }
    }
    if (k->key() == Qt::Key_Escape) {
        // Gives up the edit: the focus goes, and the shown folder's path replaces what was typed,
        // or an empty text if no folder is shown.
        _field->clearFocus();
        const FileItemPtr shown = _state->selectedFolder();
        setFieldText(shown ? shown->Path : QString());
        refresh();
        return true;
    }
    return false;
}
