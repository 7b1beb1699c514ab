/*
 * Shows the entries of a LogStore in a list and keeps the two in step. Changes of filter, level,
 * order or expansion go through rebuild(), which empties the list and fills it again from the
 * store, while a new entry is normally added as a single item. An item carries its whole LogEntry
 * under kEntryRole, so copying one entry or the filtered ones reads the list, while copying all
 * and saving read the store. The store is held by reference and has to outlive the dialog. Outside
 * a page, the finished dialog is measured once and its list cut down to the screen.
 */
#include "view/log/log_dlg.h"

#include "l10n/localization_scope.h"
#include "util/global.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

namespace {
constexpr int kEntryRole = Qt::UserRole + 1;
// This is the order in the level box, not a ranking: the box keeps each level's enum value as item
// data, so reordering here leaves the filter working.
constexpr LogLevel kLevels[] = {LogLevel::Debug, LogLevel::Error,   LogLevel::Warning,
                                LogLevel::Info,  LogLevel::Verbose, LogLevel::Critical};
} // namespace

// Lets addItem() put a whole LogEntry into a QVariant and visibleEntries() take it out again.
Q_DECLARE_METATYPE(LogEntry)

LogViewDialog::LogViewDialog(LogStore &store, QWidget *parent, bool embedded)
    : QDialog(parent), _store(store), _list(new QListWidget(this)), _filter(new QLineEdit(this)),
      _level(new QComboBox(this))
{
    const AppLocalizations &t = AppLocalizations::of();
    setWindowTitle(t.applicationLog());
    // An embedded view lays out straight on itself; a dialog lays out in the box from
    // frameDialog(), which becomes the list's parent and is reached that way in fitToScreen().
    auto *l = new QVBoxLayout(embedded ? static_cast<QWidget *>(this) : frameDialog(this));

    auto *tools = new QHBoxLayout;
    _filter->setPlaceholderText(t.filter());
    _filter->setClearButtonEnabled(true);
    // The filter applies as it is typed: Enter there closes nothing.
    DialogHost::keepEnterInField(_filter);
    tools->addWidget(_filter, 1);
    // The data -1 means no level filter in matches(). This item has to stay at index 0, where
    // setLevelFilter() falls back for a level it can't find.
    _level->addItem(t.logAllLevels(), -1);
    for (LogLevel lv : kLevels)
        _level->addItem(logLevelName(lv), static_cast<int>(lv));
    tools->addWidget(_level);
    auto tool = [&](const QString &text, auto fn) {
        auto *b = new QToolButton(this);
        b->setText(text);
        connect(b, &QToolButton::clicked, this, fn);
        tools->addWidget(b);
        return b;
    };
    auto *reverse = tool(QStringLiteral("⇅"), [this]() { setReversed(!_reversed); });
    reverse->setToolTip(t.logReverseOrder());
    auto *expand = tool(QStringLiteral("⤢"), [this]() { setExpanded(!_expanded); });
    expand->setToolTip(t.logExpandEntries());
    auto *copyFiltered = tool(t.logCopyFiltered(),
                              [this]() { QApplication::clipboard()->setText(filteredText()); });
    Q_UNUSED(copyFiltered);
    tool(t.logCopyAll(), [this]() { QApplication::clipboard()->setText(allText()); });
    tool(t.logClear(), [this]() { clearHistory(); });
    tool(t.logSave(), [this]() {
        const QString path = QFileDialog::getSaveFileName(this, QString(), QStringLiteral("application.log"));
        if (!path.isEmpty())
            saveTo(path);
    });
    l->addLayout(tools);

    // A QDialog is a window of its own by default; the plain widget flag lets it sit inside a
    // page. Otherwise the full size set here is what fitToScreen() measures against.
    if (embedded)
        setWindowFlags(Qt::Widget);
    else
        _list->setFixedSize(kLogViewSize);
    _list->setStyleSheet(QStringLiteral("QListWidget { background: #1e1e1e; color: white; font-family: monospace; }"));
    _list->setWordWrap(true);
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QListWidgetItem *item = _list->itemAt(pos);
        if (!item)
            return;
        QMenu menu(this);
        menu.addAction(AppLocalizations::of().copy(), this, [item]() {
            QApplication::clipboard()->setText(entryText(item->data(kEntryRole).value<LogEntry>()));
        });
        menu.exec(_list->viewport()->mapToGlobal(pos));
    });
    l->addWidget(_list);

    if (!embedded) {
        auto *close = new QPushButton(t.close(), this);
        connect(close, &QPushButton::clicked, this, [this]() { DialogHost::closeDialog(this); });
        DialogHost::setDefaultButton(close);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(close);
        l->addLayout(row);
    }

    // Connected after the level box is filled, as adding its first item changes the current index
    // and would start a rebuild too early.
    connect(_filter, &QLineEdit::textChanged, this, [this]() { rebuild(); });
    connect(_level, &QComboBox::currentIndexChanged, this, [this]() { rebuild(); });
    connect(&_store, &LogStore::entryAdded, this, [this](const LogEntry &e) {
        // At the limit the list is filled again from the store instead of growing by one more
        // item.
        if (_list->count() >= LogStore::kMaxEntries) {
            rebuild();
            return;
        }
        if (matches(e))
            addItem(e, _reversed);
    });
    connect(&_store, &LogStore::cleared, this, [this]() { rebuild(); });
    rebuild();
    if (!embedded)
        fitToScreen();
}

QSize LogViewDialog::logViewSize(const QSize &available, const QSize &chrome)
{
    // Room for the window manager's frame and a little air around it.
    constexpr int kFrame = 48;
    constexpr int kSmallest = 240;
    // With 1366 x 768 available and a chrome of 40 x 150, the width is 1366 - 40 - 48 = 1278, cut
    // to 800, and the height 768 - 150 - 48 = 570. On a very small screen kSmallest wins, even if
    // the dialog is then larger than the screen.
    const int w = std::clamp(available.width() - chrome.width() - kFrame, kSmallest, kLogViewSize.width());
    const int h = std::clamp(available.height() - chrome.height() - kFrame, kSmallest, kLogViewSize.height());
    return {w, h};
}

void LogViewDialog::fitToScreen()
{
    QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen *screen = host && host->screen() ? host->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The box the content sits in passes a change of what it holds on to
    // the dialog's size hint only when its layout runs: it runs here.
    QLayout *content = _list->parentWidget()->layout();
    content->activate();
    // What the hint has beyond the list is the chrome: a hint of 840 x 950 around a list of 800 x
    // 800 gives 40 x 150. The list must still have its first fixed size here.
    const QSize chrome = sizeHint() - _list->size();
    _list->setFixedSize(logViewSize(screen->availableGeometry().size(), chrome));
    // Runs the layout again so that adjustSize() sees the hint with the smaller list.
    content->activate();
    adjustSize();
}

QString LogViewDialog::entryText(const LogEntry &e)
{
    return e.timeText() + QLatin1Char(' ') + logLevelName(e.level).toUpper() + QLatin1Char(' ') + e.message;
}

bool LogViewDialog::matches(const LogEntry &e) const
{
    const int level = _level->currentData().toInt();
    if (level >= 0 && static_cast<int>(e.level) != level)
        return false;
    const QString f = _filter->text();
    // The search covers the message alone, not the time or level name shown beside it.
    return f.isEmpty() || e.message.contains(f, Qt::CaseInsensitive);
}

void LogViewDialog::addItem(const LogEntry &e, bool atTop)
{
    // Unless expanded, the item shows its first line and an ellipsis. The entry in the item data
    // stays whole, so copying gives all its lines.
    QString text = entryText(e);
    if (!_expanded) {
        const int nl = text.indexOf(QLatin1Char('\n'));
        if (nl >= 0)
            text = text.left(nl) + QStringLiteral(" …");
    }
    auto *item = new QListWidgetItem(text);
    item->setData(kEntryRole, QVariant::fromValue(e));
    item->setForeground(e.level == LogLevel::Verbose ? logLevelColor(LogLevel::Verbose) : QColor(Qt::white));
    // Error, Warning and Critical take their level's colour; Info and Debug stay white, and
    // Verbose got its own colour above.
    if (e.level != LogLevel::Verbose && e.level != LogLevel::Info && e.level != LogLevel::Debug)
        item->setForeground(logLevelColor(e.level));
    if (atTop)
        _list->insertItem(0, item);
    else
        _list->addItem(item);
}

void LogViewDialog::rebuild()
{
    _list->clear();
    const auto &entries = _store.entries();
    // Reversed order walks the store backwards and still appends, which gives the same result as
    // putting each newer entry on top.
    if (_reversed) {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (matches(*it))
                addItem(*it, false);
        }
    } else {
        for (const LogEntry &e : entries) {
            if (matches(e))
                addItem(e, false);
        }
    }
}

QList<LogEntry> LogViewDialog::visibleEntries() const
{
    QList<LogEntry> out;
    for (int i = 0; i < _list->count(); ++i)
        out << _list->item(i)->data(kEntryRole).value<LogEntry>();
    return out;
}

void LogViewDialog::setFilterText(const QString &text)
{
    // A changed text emits textChanged, which rebuilds the list; the same text again does nothing.
    _filter->setText(text);
}

void LogViewDialog::setLevelFilter(int level)
{
    // findData() gives -1 for an unknown level, and max() turns that into index 0, all levels.
    _level->setCurrentIndex(std::max(0, _level->findData(level)));
}

void LogViewDialog::setReversed(bool reversed)
{
    _reversed = reversed;
    rebuild();
}

void LogViewDialog::setExpanded(bool expanded)
{
    _expanded = expanded;
    rebuild();
}

QString LogViewDialog::filteredText() const
{
    QStringList lines;
    for (const LogEntry &e : visibleEntries())
        lines << entryText(e);
    return lines.join(QLatin1Char('\n'));
}

QString LogViewDialog::allText() const
{
    QStringList lines;
    for (const LogEntry &e : _store.entries())
        lines << entryText(e);
    return lines.join(QLatin1Char('\n'));
}

void LogViewDialog::clearHistory()
{
    // The list is not touched here: it follows through the store's cleared signal.
    _store.clear();
}

bool LogViewDialog::saveTo(const QString &path) const
{
    QFile f(path);
    // An existing file is replaced. An empty log writes 0 bytes and still counts as success; a
    // failed open or write gives false.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    return f.write(allText().toUtf8()) >= 0;
}

void openLogView(QWidget *context)
{
    auto *d = new LogViewDialog(Global::logStore(), context ? context->window() : nullptr);
    DialogHost::open(d, false);
}
