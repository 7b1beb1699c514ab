/*
 * Builds the bar of four menu headers and, below it, a command area with one row of buttons per
 * header. Header index, title and page in the row stack share one numbering, with -1 for no menu
 * chosen. Clicks change the pinned, temporarily shown and selected fields, and applyState() then
 * brings headers, page, pin buttons and visibility in line with them. Rows are thrown away and
 * built again when language, theme, panel count or certain settings change. What a command does
 * comes largely from MainMenuOpeners, and a command whose opener is empty is shown disabled.
 */
#include "view/main/main_menu_bar.h"

#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "controller/shell/window_preferences.h"
#include "view/about_dlg.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_tabs.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWidgetAction>

#include <cstdlib>

// One shared set of callbacks. The rows test them while being built to enable their buttons, so an
// opener filled in later shows as available after the next rebuildRows(); a click fetches the
// instance afresh.
MainMenuOpeners &MainMenuOpeners::instance()
{
    static MainMenuOpeners o;
    return o;
}

namespace {
// A plain surface painted in one theme role.
class FilledStrip : public QWidget {
public:
    // The colour is a function asked on each paint, so a theme change needs a repaint and no new
    // value.
    FilledStrip(std::function<QColor()> color, QWidget *parent = nullptr) : QWidget(parent), _color(std::move(color))
    {
        connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), _color());
    }

private:
    std::function<QColor()> _color;
};

// The empty part of a command row: takes clicks without any feedback.
class ClickArea : public QWidget {
public:
    ClickArea(std::function<void()> onClick, QWidget *parent = nullptr) : QWidget(parent), _onClick(std::move(onClick))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    // Accepting the press makes the release arrive here, and keeps it from passing up to the bar,
    // where it would begin a window drag.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && _onClick)
            _onClick();
    }

private:
    std::function<void()> _onClick;
};

// A command row that does not fit scrolls sideways: by the thin bar under
// it or by the wheel (either direction), never up and down.
class RowScrollArea : public QScrollArea {
public:
    RowScrollArea()
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        // The handle colour is written into the style sheet once. A theme change reaches it
        // because the bar then builds new rows with new scroll areas.
        const QColor handle = AppTheme::withAlpha(currentTheme().text, 90);
        setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                     "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }"
                                     "QScrollBar::handle:horizontal { background: rgba(%1, %2, %3, %4);"
                                     " border-radius: 3px; min-width: 24px; }"
                                     "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                                     "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal"
                                     " { background: transparent; }")
                          .arg(handle.red())
                          .arg(handle.green())
                          .arg(handle.blue())
                          .arg(handle.alpha()));
    }

    // Short of room, the row's buttons show their icons alone from the right
    // end on, as many as needed; only a row that still does not fit scrolls.
    void fit()
    {
        QWidget *row = widget();
        QLayout *l = row ? row->layout() : nullptr;
        if (!l)
            return;
        // Just the CustomMainMenuButton items can lose their labels; the Add Job button, the
        // separator and the empty area keep their widths.
        QList<CustomMainMenuButton *> buttons;
        for (int i = 0; i < l->count(); ++i) {
            if (auto *b = qobject_cast<CustomMainMenuButton *>(l->itemAt(i)->widget()))
                buttons << b;
        }
        const int room = contentsRect().width();
        // All labels come back first, so a row that has grown wider regains those it lost earlier.
        for (CustomMainMenuButton *b : buttons)
            b->setCompact(false);
        for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
            // The layout caches its minimum size, so it is invalidated before each measurement. If
            // three buttons of 100 shrink to 40 each in a room of 250, leaving spacing aside: 300
            // is too wide, the last one goes compact, 240 fits, and the loop ends with two labels
            // left.
            l->invalidate();
            if (l->minimumSize().width() <= room)
                break;
            buttons[i]->setCompact(true);
        }
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QScrollArea::resizeEvent(e);
        fit();
    }
    void wheelEvent(QWheelEvent *e) override
    {
        QScrollBar *bar = horizontalScrollBar();
        const QPoint d = e->angleDelta();
        // Takes the axis with the stronger movement, so a plain vertical wheel scrolls the row as
        // well.
        const int delta = std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
        // With nothing to scroll the event is left for the parent.
        if (bar->maximum() <= 0 || delta == 0) {
            e->ignore();
            return;
        }
        // A usual wheel notch of 120 moves the row by 60 pixels; turning up gives a positive delta
        // and moves it left. The scroll bar limits the value to its range.
        bar->setValue(bar->value() - delta / 2);
        e->accept();
    }
    void scrollContentsBy(int dx, int) override
    {
        // The buttons keep their height under the bar: the row never moves
        // up or down.
        QScrollArea::scrollContentsBy(dx, 0);
        verticalScrollBar()->setValue(0);
    }
};

// The thin vertical line between a row's two groups.
class RowSeparator : public QWidget {
public:
    // The width is 8 pixels of air, the 1 pixel line and 8 more; paintEvent() draws the line at x
    // = 8 to match.
    explicit RowSeparator(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(1 + 16, 25); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(8, 0, 1, 25), AppTheme::withAlpha(currentTheme().text, 77));
    }
};

// The Add Job drop-down: plus, label and arrow on a rounded background that
// follows the pointer; any click opens the menu.
class AddJobButton : public HoverWidget {
public:
    AddJobButton(std::function<void(QWidget *)> onClick, QWidget *parent = nullptr)
        : HoverWidget(parent), _onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }
    // The label is also the accessible name, by which commandButton() finds this button. The
    // wanted width depends on it, hence the call to updateGeometry().
    void setLabel(const QString &l)
    {
        _label = l;
        setAccessibleName(l);
        updateGeometry();
        update();
    }
    QSize sizeHint() const override
    {
        QFont f = currentTheme().font;
        f.setPointSizeF(14);
        // From left to right: margin 12, plus icon 20, gap 6, text, gap 4, arrow 20, margin 10. A
        // text 60 wide gives 132. The font and these numbers must match paintEvent(), which starts
        // the text at 12 + 20 + 6 = 38.
        return {12 + 20 + 6 + QFontMetrics(f).horizontalAdvance(_label) + 4 + 20 + 10, MainMenuBar::kRowHeight};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppTheme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.4);
        // The painted box leaves 10 pixels free above and below, although the widget takes the
        // full row height and reacts to clicks there too.
        const QRect box = rect().adjusted(0, 10, 0, -10);
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        // Hovering gives a stronger tint of the text colour; at rest a dark theme uses its bright
        // surface and a light one a faint tint.
        p.fillPath(path, isHovered() && isEnabled() ? AppTheme::withAlpha(t.text, t.isDark() ? 120 : 80)
                                     : (t.isDark() ? t.surfaceBright : AppTheme::withAlpha(t.text, 20)));
        QFont f = t.font;
        f.setPointSizeF(14);
        p.setFont(f);
        p.setPen(t.text);
        const int cy = box.center().y();
        drawIcon(p, QStringLiteral("add"), QRect(box.left() + 12, cy - 10, 20, 20));
        const int textW = QFontMetrics(f).horizontalAdvance(_label);
        // The 2 extra pixels keep rounding in the text width from cutting off the last letter.
        p.drawText(QRect(box.left() + 38, box.top(), textW + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
        drawIcon(p, QStringLiteral("arrow_drop_down"), QRect(box.left() + 38 + textW + 4, cy - 10, 20, 20));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A press that is dragged off the button and released outside opens nothing.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onClick)
            _onClick(this);
    }

private:
    static void drawIcon(QPainter &p, const QString &name, const QRect &r)
    {
        // The icon is made for the pixel ratio of the device painted on, so it stays sharp on
        // scaled screens.
        p.drawPixmap(r, tintedIcon(tarnIcon(name), r.size(), currentTheme().text, p.device()->devicePixelRatioF()));
    }
    QString _label;
    std::function<void(QWidget *)> _onClick;
};

// One entry of the Add Job menu, 48 pixels high.
class MenuEntry : public HoverWidget {
public:
    MenuEntry(const QString &icon, const QString &label, bool beta, bool enabled, std::function<void()> onPick)
        : _icon(icon), _label(label), _beta(beta), _onPick(std::move(onPick))
    {
        setFixedHeight(48);
        // A minimum and not a fixed width: an entry can stretch when the menu is wider.
        setMinimumWidth(220);
        setEnabled(enabled);
        setAccessibleName(label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppTheme &t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.4);
        if (isHovered() && isEnabled())
            p.fillRect(rect(), AppTheme::withAlpha(t.text, 25));
        p.drawPixmap(QRect(16, 14, 20, 20), tintedIcon(tarnIcon(_icon), QSize(20, 20), t.text, devicePixelRatioF()));
        QFont f = t.font;
        f.setPointSizeF(11);
        p.setFont(f);
        p.setPen(t.text);
        const int w = QFontMetrics(f).horizontalAdvance(_label);
        p.drawText(QRect(48, 0, w + 2, height()), Qt::AlignVCenter, _label);
        if (_beta) {
            QFont bf = t.font;
            bf.setPointSizeF(8);
            bf.setWeight(QFont::DemiBold);
            const QString beta = QStringLiteral("Beta");
            const int bw = QFontMetrics(bf).horizontalAdvance(beta) + 12;
            // The badge starts 8 pixels after the label, which itself starts at 48. At a height of
            // 48 its top is 24 - 9 = 15, and a corner radius of half its 18 pixels gives round
            // ends.
            QRect badge(48 + w + 8, height() / 2 - 9, bw, 18);
            QPainterPath path;
            path.addRoundedRect(badge, 9, 9);
            p.fillPath(path, t.firstAccent());
            p.setFont(bf);
            p.setPen(t.onFirstAccent());
            p.drawText(badge, Qt::AlignCenter, beta);
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && isEnabled() && _onPick)
            _onPick();
    }

private:
    QString _icon, _label;
    bool _beta;
    std::function<void()> _onPick;
};

// Takes plain literals so that calls stay short; without params the collector gets an empty
// optional, not an empty object.
void logEvent(const char *name, std::optional<QJsonObject> params = std::nullopt)
{
    UsageDataCollector::instance().logEvent(QString::fromLatin1(name), params);
}
} // namespace

MainMenuBar::MainMenuBar(int viewCount, std::function<void()> onTogglePanelCount, std::function<void()> onToggleLayout,
                         QWidget *parent)
    : QWidget(parent), _viewCount(viewCount), _onTogglePanelCount(std::move(onTogglePanelCount)),
      _onToggleLayout(std::move(onToggleLayout))
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    _headerStrip = new FilledStrip([] { return currentTheme().primary; }, this);
    _headerStrip->setFixedHeight(kHeaderHeight);
    _headerLayout = new QHBoxLayout(_headerStrip);
    _headerLayout->setContentsMargins(0, 0, 0, 0);
    _headerLayout->setSpacing(0);
    // The index caught here is the one selectMenu() gets, so titles in readTitles() and pages in
    // rebuildRows() must follow the same order. Titles stay empty until readTitles() runs.
    for (int i = 0; i < 4; ++i) {
        auto *item = new CustomMenuItem(QString(), i == _selectedMenuIndex, [this, i] { selectMenu(i); }, 50, _headerStrip);
        item->setFixedHeight(kHeaderHeight);
        _headers << item;
        _headerLayout->addWidget(item);
    }
    _headerLayout->addStretch(1);
    col->addWidget(_headerStrip);

    // The area is the command row plus a divider of 1 pixel, which is why the animation works with
    // kRowHeight + 1.
    _commandArea = new FilledStrip([] { return currentTheme().surface; }, this);
    auto *areaCol = new QVBoxLayout(_commandArea);
    areaCol->setContentsMargins(0, 0, 0, 0);
    areaCol->setSpacing(0);
    auto *rowBox = new QWidget(_commandArea);
    rowBox->setFixedHeight(kRowHeight);
    _commandLayout = new QHBoxLayout(rowBox);
    _commandLayout->setContentsMargins(0, 0, 4, 0);
    _commandLayout->setSpacing(0);
    _rows = new QStackedWidget(rowBox);
    // The stack takes all spare width; the pin box added later by rebuildRows() stays at its right
    // end.
    _commandLayout->addWidget(_rows, 1);
    areaCol->addWidget(rowBox);
    auto *divider = new FilledStrip([] { return AppTheme::withAlpha(currentTheme().divider, 200); }, _commandArea);
    divider->setFixedHeight(1);
    areaCol->addWidget(divider);
    col->addWidget(_commandArea);

    _anim = new QVariantAnimation(this);
    _anim->setDuration(200);
    // The value runs between 0 and 1 and drives both height and opacity: the maximum height
    // squeezes the area while the layout below follows. At 0 the area is flat, at 1 it has its
    // full height.
    connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double f = v.toDouble();
        _commandArea->setMaximumHeight(int(f * (kRowHeight + 1)));
        if (auto *e = qobject_cast<QGraphicsOpacityEffect *>(_commandArea->graphicsEffect()))
            e->setOpacity(std::clamp(f, 0.0, 1.0));
    });
    // Removes what the animation needed: the effect, which would otherwise keep redirecting the
    // painting, and the height limit. A closed area is hidden at this point, after it has shrunk.
    connect(_anim, &QVariantAnimation::finished, this, [this] {
        _commandArea->setGraphicsEffect(nullptr);
        _commandArea->setVisible(isCommandAreaShown());
        _commandArea->setMaximumHeight(QWIDGETSIZE_MAX);
    });

    // The animation has to exist by now, as rebuildRows() ends in applyState(), which stops it.
    readTitles();
    rebuildRows();
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, [this] {
        readTitles();
        rebuildRows();
    });
    // The handler remembers the last two values it acted on. They are the settings the rows depend
    // on: the layout for its button, the web site address for the help commands. Other changes
    // leave the rows alone.
    connect(&SettingsController::instance(), &SettingsController::stateChanged, this,
            [this, layout = SettingsController::instance().state()->explorerViewLayout,
             site = SettingsController::instance().state()->websiteAddress](SettingsStatePtr s) mutable {
                if (s->explorerViewLayout == layout && s->websiteAddress == site)
                    return;
                layout = s->explorerViewLayout;
                site = s->websiteAddress;
                rebuildRows();
            });
    // Button colours and scroll bar styles are fixed when a row is built, so a new theme needs new
    // rows.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { rebuildRows(); });
    loadMenuVisibility();
}

void MainMenuBar::loadMenuVisibility()
{
    // An unpinned bar starts closed with no header marked; a pinned one keeps the index it already
    // has. The state is applied without animation.
    _isMenuPinned = WindowPreferences::menuPinned();
    if (!_isMenuPinned)
        _selectedMenuIndex = -1;
    applyState(false);
}

void MainMenuBar::readTitles()
{
    const AppLocalizations &l = AppLocalizations::of();
    _menuTitles = {l.home(), l.remote(), l.settings(), l.help()};
    for (int i = 0; i < _headers.size(); ++i) {
        _headers[i]->setTitle(_menuTitles[i]);
        // Adds 50 pixels to the text width for the space around the title. Widths are set again
        // with each language, as the titles differ in length.
        _headers[i]->setFixedWidth(calculateTextWidth(_menuTitles[i]) + 50);
    }
}

int MainMenuBar::calculateTextWidth(const QString &text)
{
    // Measures in bold at 12 points; a header drawn in a larger font would not fit the width
    // worked out from this.
    QFont f = currentTheme().font;
    f.setPointSizeF(12);
    f.setBold(true);
    return QFontMetrics(f).horizontalAdvance(text);
}

void MainMenuBar::setViewCount(int viewCount)
{
    // The count decides the panel button's icon and the right side of Compare, so a real change
    // needs new rows.
    if (viewCount == _viewCount)
        return;
    _viewCount = viewCount;
    rebuildRows();
}

void MainMenuBar::rebuildRows()
{
    // Removing the pages loses the current index, so it is kept here and set again below. On the
    // first run it is -1 and the first page added becomes current.
    const int current = _rows->currentIndex();
    while (_rows->count() > 0) {
        QWidget *w = _rows->widget(0);
        _rows->removeWidget(w);
        // A rebuild may run while one of these buttons is still handling its click, so deletion
        // waits until control is back in the event loop.
        w->deleteLater();
    }
    // The order of these pages must match the headers: home 0, remote 1, settings 2, help 3.
    _rows->addWidget(buildHomeMenu());
    _rows->addWidget(buildRemoteMenu());
    _rows->addWidget(buildSettingsMenu());
    _rows->addWidget(buildHelpMenu());
    if (current >= 0)
        _rows->setCurrentIndex(current);
    // Built once, at the first call, and kept through later rebuilds. It holds two buttons with
    // the same action, of which applyState() shows one; their object names are how applyState()
    // and pinButton() find them.
    if (!_pinButton) {
        auto *pinBox = new QWidget(this);
        auto *pinCol = new QVBoxLayout(pinBox);
        pinCol->setContentsMargins(0, 0, 0, 4);
        pinCol->addStretch(1);
        auto *chevron = new CustomIconButton(tarnIcon(QStringLiteral("chevron_up")), Action([this] { toggleMenuVisibility(); }));
        chevron->setObjectName(QStringLiteral("collapse"));
        auto *pin = new CustomIconButton(tarnIcon(QStringLiteral("push_pin")), Action([this] { toggleMenuVisibility(); }),
                                         false);
        pin->setObjectName(QStringLiteral("pin"));
        for (auto *b : {chevron, pin}) {
            b->setFixedSize(40, 20);
            pinCol->addWidget(b);
        }
        _pinButton = pinBox;
        _commandLayout->addWidget(pinBox);
    }
    // New rows need the current selection applied again; without animation, so a language or theme
    // change doesn't make the area move.
    applyState(false);
}

CustomMainMenuButton *MainMenuBar::command(const QString &iconName, const QString &label, bool available,
                                           std::function<void()> action, bool emphasised, bool rotate)
{
    CustomMainMenuButton::Colors colors;
    if (emphasised) {
        const AppTheme &t = currentTheme();
        colors.backgroundColor = AppTheme::withAlpha(t.primary, 100);
        colors.pressColor = t.isDark() ? t.secondary : t.primary;
    }
    // The temporary menu closes before the action runs, so a dialog that blocks until it is closed
    // doesn't leave the menu open behind it. With a pinned menu the collapse does nothing.
    auto *b = new CustomMainMenuButton(tarnIcon(iconName), label, Action([this, action] {
                                           collapseTemporaryMenu();
                                           action();
                                       }),
                                       rotate, colors);
    b->setFixedHeight(kRowHeight);
    // An unavailable command stays in its place, faded to 40 % and without the button cursor, so
    // the row looks the same whatever is available. The button owns the effect.
    if (!available) {
        b->setEnabled(false);
        b->unsetCursor();
        auto *fade = new QGraphicsOpacityEffect(b);
        fade->setOpacity(0.4);
        b->setGraphicsEffect(fade);
    }
    return b;
}

// Puts the first group, a separator and the second group in a line, and gives the rest of the
// width to an empty area that closes a temporary menu when clicked. The scroll area owns the row,
// and the caller has to give the scroll area a parent, as rebuildRows() does by adding it to the
// stack.
QWidget *MainMenuBar::row(const QList<QWidget *> &first, const QList<QWidget *> &second)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(10, 0, 0, 0);
    l->setSpacing(8);
    for (QWidget *b : first)
        l->addWidget(b);
    l->addWidget(new RowSeparator);
    for (QWidget *b : second)
        l->addWidget(b);
    auto *empty = new ClickArea([this] { collapseTemporaryMenu(); });
    empty->setObjectName(QStringLiteral("emptyArea"));
    l->addWidget(empty, 1);
    // Long labels (some languages) scroll sideways instead of being cut off.
    auto *scroll = new RowScrollArea;
    scroll->setWidget(w);
    return scroll;
}

QWidget *MainMenuBar::buildHomeMenu()
{
    const AppLocalizations &l = AppLocalizations::of();
    MainMenuOpeners &o = MainMenuOpeners::instance();
    // Availability is settled when the row is built; the click itself calls whatever opener is set
    // by then.
    const bool jobs = bool(o.jobDialog);
    auto jobDialog = [this](JobDialogType type) {
        MainMenuOpeners::instance().jobDialog(window(), JobDialogMode::oneTime, type, 0);
    };
    QWidget *sync = command(QStringLiteral("sync"), l.sync(), jobs, [jobDialog] {
        logEvent("show_sync_job_dlg");
        jobDialog(JobDialogType::sync);
    }, true);
    QWidget *copy = command(QStringLiteral("copy"), l.copy(), jobs, [jobDialog] {
        logEvent("show_copy_job_dlg");
        jobDialog(JobDialogType::copy);
    }, true);
    // Without explorer panels the comparison opens with no locations; the
    // user picks them in the dialog.
    QWidget *compare = command(QStringLiteral("compare"), l.compare(), bool(o.compare),
                               [this] {
                                   logEvent("show_sync_folder_compare_dlg");
                                   MainMenuOpeners &op = MainMenuOpeners::instance();
                                   // Gives no location when the opener is missing, or when the
                                   // opener itself reports none for that panel.
                                   const auto at = [&op](int panel) {
                                       return op.currentRemoteAndPath ? op.currentRemoteAndPath(panel) : std::nullopt;
                                   };
                                   const auto left = at(0);
                                   // With a single panel both sides start from panel 0; with two
                                   // or more the right side is panel 1.
                                   const auto right = at(_viewCount > 1 ? 1 : 0);
                                   // A side without a location is passed as two empty strings.
                                   const auto l = left.value_or(std::pair<QString, QString>());
                                   const auto r = right.value_or(std::pair<QString, QString>());
                                   op.compare(window(), l.first, l.second, r.first, r.second);
                               }, true);
    QWidget *addJob = buildAddJobMenuButton();
    QWidget *jobManager = command(QStringLiteral("work"), l.jobManager(), bool(o.jobManager),
                                  [this] { MainMenuOpeners::instance().jobManager(window()); });
    QWidget *newWindow = command(QStringLiteral("window"), l.newWindow(), bool(o.createClientWindow), [] {
        logEvent("click_new_window");
        MainMenuOpeners::instance().createClientWindow();
    });
    return row({sync, copy, compare}, {addJob, jobManager, newWindow});
}

QWidget *MainMenuBar::buildAddJobMenuButton()
{
    const AppLocalizations &l = AppLocalizations::of();
    MainMenuOpeners &o = MainMenuOpeners::instance();
    const bool single = bool(o.jobDialog);
    const bool batch = bool(o.batchDesigner);
    // The menu is made anew at each click in the language of that moment, and deletes itself on
    // closing. Which entries are enabled was settled when the button was built.
    auto *b = new AddJobButton([this, single, batch](QWidget *anchor) {
        auto *menu = new QMenu(anchor);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setToolTipsVisible(false);
        auto add = [this, menu](const QString &icon, const QString &label, bool beta, bool enabled, const char *value,
                                std::function<void()> open) {
            auto *entry = new MenuEntry(icon, label, beta, enabled, [this, menu, value, open] {
                // Closing schedules the menu's deletion for later, so this handler and what it has
                // captured stay alive until open() has run. Both menus are gone before the dialog
                // appears.
                menu->close();
                collapseTemporaryMenu();
                logEvent("click_add_job", QJsonObject{{QStringLiteral("type"), QString::fromLatin1(value)}});
                open();
            });
            auto *action = new QWidgetAction(menu);
            // The action takes over the entry and the menu owns the action, so all three are
            // deleted together.
            action->setDefaultWidget(entry);
            menu->addAction(action);
        };
        const AppLocalizations &l = AppLocalizations::of();
        add(QStringLiteral("document"), l.addJob(), false, single, "single", [this] {
            MainMenuOpeners::instance().jobDialog(window(), JobDialogMode::add, JobDialogType::sync, 0);
        });
        add(QStringLiteral("batch"), l.addBatchJob(), true, batch, "batch",
            [this] { MainMenuOpeners::instance().batchDesigner(window()); });
        // popup() returns at once. The button's painted box ends 10 pixels above the widget's
        // lower edge and the menu starts 8 above it, which leaves a gap of 2 pixels.
        menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() - 8)));
    });
    b->setLabel(l.addJob());
    b->setObjectName(QStringLiteral("addJob"));
    b->setFixedHeight(kRowHeight);
    // Keeps the full label in view when the row gets narrow: fit() takes this width as given and
    // shortens other buttons.
    b->setMinimumWidth(b->sizeHint().width());
    // The button is disabled when both openers are missing. With one of them it opens the menu,
    // where the other entry is shown faded.
    if (!single && !batch) {
        b->setEnabled(false);
        b->unsetCursor();
    }
    return b;
}

QWidget *MainMenuBar::buildRemoteMenu()
{
    const AppLocalizations &l = AppLocalizations::of();
    MainMenuOpeners &o = MainMenuOpeners::instance();
    QWidget *newRemote = command(QStringLiteral("add"), l.newRemoteMenuBar(), bool(o.newRemote), [this] {
        logEvent("show_remote_dialog", QJsonObject{{QStringLiteral("is_edit"), false}});
        MainMenuOpeners::instance().newRemote(window());
    });
    QWidget *remoteManager = command(QStringLiteral("cloud"), l.remoteManagerMenuBar(), bool(o.remoteManager), [this] {
        logEvent("show_remote_manager");
        MainMenuOpeners::instance().remoteManager(window());
    });
    QWidget *mountManager = command(QStringLiteral("add_to_drive"), l.mountManagerMenuBar(), bool(o.mountManager), [this] {
        logEvent("show_mount_manager");
        MainMenuOpeners::instance().mountManager(window());
    });
    QWidget *jobManager = command(QStringLiteral("work"), l.jobManager(), bool(o.jobManager),
                                  [this] { MainMenuOpeners::instance().jobManager(window()); });
    // The job manager appears here as well as in the home row, with the same label, opener and
    // availability.
    return row({newRemote, remoteManager, mountManager}, {jobManager});
}

QWidget *MainMenuBar::buildSettingsMenu()
{
    const AppLocalizations &l = AppLocalizations::of();
    MainMenuOpeners &o = MainMenuOpeners::instance();
    QWidget *connections = command(QStringLiteral("polyline"), l.rcloneConnections(), bool(o.connectionManager), [this] {
        logEvent("show_connection_manager");
        MainMenuOpeners::instance().connectionManager(window());
    });
    QWidget *general = command(QStringLiteral("settings"), l.generalSettings(), bool(o.settingsDialog), [this] {
        logEvent("show_settings_dialog");
        MainMenuOpeners::instance().settingsDialog(window());
    });
    // Read once per build; the settings handler in the constructor rebuilds the rows when the
    // layout changes, which turns the icon and renames the button.
    const bool vertical = SettingsController::instance().state()->explorerViewLayout == ExplorerViewLayout::vertical;
    QWidget *layout = command(QStringLiteral("layout"), l.layout(), true,
                              [this] {
                                  // Either toggle callback may be empty. The button stays enabled
                                  // then, and a click just closes a temporary menu.
                                  if (_onToggleLayout)
                                      _onToggleLayout();
                              },
                              false, vertical);
    layout->setObjectName(vertical ? QStringLiteral("layoutVertical") : QStringLiteral("layoutHorizontal"));
    // The icon shows the present state, not the one a click leads to: two panes at a count of
    // exactly 2, else one pane.
    QWidget *panels = command(_viewCount == 2 ? QStringLiteral("two_pane") : QStringLiteral("one_pane"), l.panelCount(),
                              true, [this] {
                                  if (_onTogglePanelCount)
                                      _onTogglePanelCount();
                              });
    return row({connections, general}, {layout, panels});
}

// An empty address passes through as it is, without a query, so that buildHelpMenu() can tell from
// isEmpty() that there is no page to open.
QUrl MainMenuBar::supportPageUrl()
{
    QUrl url = TarnvaleAboutDialog::websiteUrl(QStringLiteral("support/"));
    if (!url.isEmpty())
        url.setQuery(QStringLiteral("utm_source=tarnvale"));
    return url;
}

QUrl MainMenuBar::feedbackUrl()
{
    const QUrl site = TarnvaleAboutDialog::websiteUrl(QString());
    if (site.host().isEmpty())
        return {};
    QString host = site.host();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return QUrl(QStringLiteral("mailto:feedback@") + host);
}

QWidget *MainMenuBar::buildHelpMenu()
{
    const AppLocalizations &l = AppLocalizations::of();
    MainMenuOpeners &o = MainMenuOpeners::instance();
    QWidget *updates = command(QStringLiteral("update"), l.checkForUpdates(), bool(o.checkForUpdates), [] {
        logEvent("click_check_for_updates");
        MainMenuOpeners::instance().checkForUpdates();
    });
    // The tooltip tells why the command is off, so it is set just on a disabled button.
    if (!updates->isEnabled())
        updates->setToolTip(l.updateCheckNotAvailable());
    // Both lead to the web site: without its address there is nowhere to go.
    const bool site = !feedbackUrl().isEmpty();
    QWidget *feedback = command(QStringLiteral("feedback"), l.feedback(), site, [] {
        logEvent("click_feedback");
        TarnvaleAboutDialog::launchURL(feedbackUrl());
    });
    QWidget *guides = command(QStringLiteral("book"), l.guidesAndHelp(), !supportPageUrl().isEmpty(), [] {
        logEvent("click_guide_and_help");
        TarnvaleAboutDialog::launchURL(supportPageUrl());
    });
    // feedbackUrl() and supportPageUrl() are tested one by one, so each button is off by its own
    // address, with the same explanation for both.
    for (QWidget *b : {feedback, guides}) {
        if (!b->isEnabled())
            b->setToolTip(l.websiteAddressNotSet());
    }
    QWidget *about = command(QStringLiteral("info"), l.about(), true, [this] {
        logEvent("click_about");
        TarnvaleAboutDialog::showAboutDialog(window());
    });
    return row({updates, feedback, guides}, {about});
}

// Handles a click on a header. Unpinned, the first click on header 1 opens its row with animation,
// a click on 2 then swaps the row without one, and a second click on 2 closes the area. Pinned, a
// click just changes the row.
void MainMenuBar::selectMenu(int index)
{
    if (_isTemporarilyShown && index == _selectedMenuIndex) {
        // The fields must be set before applyState(), which reads them to decide what to show.
        _isTemporarilyShown = false;
        _selectedMenuIndex = -1;
        applyState(true);
        return;
    }
    // Has to be read before the fields change, as it tells whether the area is opening or merely
    // changing its row.
    const bool wasShown = isCommandAreaShown();
    if (!_isMenuPinned)
        _isTemporarilyShown = true;
    _selectedMenuIndex = index;
    applyState(!wasShown);
}

// Called before a command runs and on clicks in the empty area. A pinned menu stays as it is; if
// nothing was shown temporarily, the state is applied without a closing animation.
void MainMenuBar::collapseTemporaryMenu()
{
    if (_isMenuPinned)
        return;
    const bool wasShown = _isTemporarilyShown;
    _isTemporarilyShown = false;
    _selectedMenuIndex = -1;
    applyState(wasShown);
}

void MainMenuBar::toggleMenuVisibility()
{
    // A menu opened for a moment turns into a pinned one with its tab kept: pinning while tab 2 is
    // open leaves tab 2 on view. Unpinning clears the selection and so hides the area.
    _isTemporarilyShown = false;
    _isMenuPinned = !_isMenuPinned;
    if (!_isMenuPinned)
        _selectedMenuIndex = -1;
    applyState(false);
    // Saved at once, so loadMenuVisibility() finds the choice when the next bar is made.
    saveMenuVisibility(_isMenuPinned);
}

void MainMenuBar::saveMenuVisibility(bool visible)
{
    WindowPreferences::setMenuPinned(visible);
}

// The one place where the fields become visible state. It changes none of them, so it can be
// called again at any time, and callers set the fields first.
void MainMenuBar::applyState(bool animate)
{
    for (int i = 0; i < _headers.size(); ++i)
        _headers[i]->setSelected(i == _selectedMenuIndex);
    // With no selection the page is left alone, so the row last used stays in view while the area
    // closes.
    if (_selectedMenuIndex >= 0 && _selectedMenuIndex < _rows->count())
        _rows->setCurrentIndex(_selectedMenuIndex);
    // A pinned bar shows the chevron, an unpinned one the pin.
    if (auto *c = _pinButton ? _pinButton->findChild<QWidget *>(QStringLiteral("collapse")) : nullptr)
        c->setVisible(_isMenuPinned);
    if (auto *p = _pinButton ? _pinButton->findChild<QWidget *>(QStringLiteral("pin")) : nullptr)
        p->setVisible(!_isMenuPinned);
    const bool shown = isCommandAreaShown() && _selectedMenuIndex >= 0;
    // Stopping early does not emit finished(), so the clean-up done there is repeated below for
    // the case without animation.
    _anim->stop();
    if (!animate) {
        _commandArea->setGraphicsEffect(nullptr);
        _commandArea->setMaximumHeight(QWIDGETSIZE_MAX);
        _commandArea->setVisible(shown);
        return;
    }
    // The area has to be visible for closing too, or nothing would be seen shrinking; the finished
    // handler hides it. A new effect replaces and deletes one left by an animation that was cut
    // short.
    _commandArea->setVisible(true);
    _commandArea->setGraphicsEffect(new QGraphicsOpacityEffect(_commandArea));
    _anim->setEasingCurve(shown ? QEasingCurve::InBounce : QEasingCurve::OutBounce);
    // Opening runs from 0 to 1 and closing from 1 to 0, from the full end value even if an earlier
    // animation was stopped halfway.
    _anim->setStartValue(shown ? 0.0 : 1.0);
    _anim->setEndValue(shown ? 1.0 : 0.0);
    _anim->start();
}

CustomMenuItem *MainMenuBar::header(int index) const
{
    // value() gives null for an index out of range, where operator[] would not be allowed.
    return _headers.value(index);
}

// Searches the whole row by accessible name, so the label has to be in the current language. A
// disabled button is found too; an unknown tab or label gives null.
QWidget *MainMenuBar::commandButton(int tab, const QString &label) const
{
    QWidget *rowWidget = _rows->widget(tab);
    if (!rowWidget)
        return nullptr;
    for (QWidget *w : rowWidget->findChildren<QWidget *>()) {
        if (w->accessibleName() == label)
            return w;
    }
    return nullptr;
}

// The area belongs to the current row and is replaced by the next rebuildRows(), so the pointer
// should not be kept. An unknown tab gives null.
QWidget *MainMenuBar::emptyArea(int tab) const
{
    QWidget *rowWidget = _rows->widget(tab);
    return rowWidget ? rowWidget->findChild<QWidget *>(QStringLiteral("emptyArea")) : nullptr;
}

QWidget *MainMenuBar::pinButton() const
{
    if (!_pinButton)
        return nullptr;
    // Gives the one of the two buttons that applyState() shows for the current pinned state.
    return _pinButton->findChild<QWidget *>(_isMenuPinned ? QStringLiteral("collapse") : QStringLiteral("pin"));
}

// Presses arrive here when no child accepts them, as on the free part of the header strip. Press,
// move and release all go to the same drag helper, which needs the three in turn to follow a drag
// of the window.
void MainMenuBar::mousePressEvent(QMouseEvent *e)
{
    QWidget::mousePressEvent(e);
    _windowDrag.handle(this, e);
}

void MainMenuBar::mouseMoveEvent(QMouseEvent *e)
{
    // Tells listeners about the drag when the helper reports true for a move.
    if (_windowDrag.handle(this, e))
        Q_EMIT dragStarted();
}

void MainMenuBar::mouseReleaseEvent(QMouseEvent *e)
{
    _windowDrag.handle(this, e);
}
