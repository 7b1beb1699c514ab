/*
 * Shows transfer jobs as a table with hover shading, expandable rows, cancel and retry, and a
 * sheet with error details. Job, filter, connection and status signals lead to refresh(), which
 * filters the rows and hands them to the model. The model announces the differences, and the
 * delegate paints the cells from its data. The viewport's event filter turns mouse events into
 * hover and clicks; painting and click testing share the same rectangle helpers, so both must be
 * given the same font and label. Theme and language changes run rebuild(), which puts a new model
 * in place before it refreshes.
 */
#include "view/info_view/info_view_transfers_tab.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/transfers/row_connection.h"
#include "controller/transfers/transfer_cancel.h"
#include "controller/transfers/transfers_state.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Side of the status icon in logical pixels. The chip's width and the label's left edge are
// derived from it as well, so the click area grows along with the drawing.
constexpr int kChipIcon = 16;

// The size is in logical pixels and the ratio scales it up: 16 at a ratio of 2 asks for 32 by 32
// device pixels, which keeps the icon sharp.
QPixmap statusPixmap(TransferJobStatus status, int size, qreal dpr)
{
    const QIcon icon(QStringLiteral(":/assets/images/transfer_job_status/") + TransferJobStatusInfo::statusIcon(status)
                     + QStringLiteral(".svg"));
    return icon.pixmap(QSize(size, size), dpr);
}

// Takes the font by value, so the caller's base font keeps its size for the texts drawn after this
// one.
QFont smallerFont(QFont f, double points)
{
    f.setPointSizeF(points);
    return f;
}

// Hover wins over the stripes. The stripe goes by position and not by job, so a row moved from
// place 3 to place 4 changes its shade.
QColor rowShade(int row, bool hovered)
{
    const AppTheme &theme = currentTheme();
    // An alpha of 60 out of 255 lets what lies beneath show through; code that needs a readable
    // text colour must reckon with this shade.
    if (hovered)
        return AppTheme::withAlpha(theme.firstAccent(), 60);
    const bool even = row % 2 == 0;
    if (theme.isDark())
        return QColor(even ? 0xFF424242 : 0xFF303030);
    return QColor(even ? 0xFFF5F5F5 : 0xFFE0E0E0);
}

// The remote name of a location text ("gdrive:a/b" -> "gdrive", "/x" -> "/").
QString remoteNameOf(const QString &location)
{
    // A job may lack one of its two locations; its name is then empty as well.
    if (location.isEmpty())
        return QString();
    QString fs = FileOperation::splitFsPath(location).first;
    // Drops a single closing colon. A first part without one, such as "/", passes through
    // unchanged.
    if (fs.endsWith(QLatin1Char(':')))
        fs.chop(1);
    return fs;
}
} // namespace

// ---- Model ---------------------------------------------------------------------------------------

TransferTableModel::TransferTableModel(QList<InfoViewColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), _columns(std::move(columns))
{
}

// Qt expects a flat table to report no rows under a valid parent; otherwise a cell would seem to
// have children.
int TransferTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

int TransferTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_columns.size());
}

// Text of one cell, built from its own copy of the job. It is static, so the delegate can use it
// for the progress text without going through data().
QString TransferTableModel::cellText(TransferJob row, int column)
{
    const bool figures = jobGroupTypeShowsProgress(row.jobType);
    switch (column) {
    case Job:
        // Type and name go on two lines. A child row leaves the cell blank, as its parent row
        // above already names the job.
        return row.isChild ? QString() : row.jobType + QLatin1Char('\n') + row.jobNameText();
    case Source:
        return row.getSrcRemotePath();
    case Destination:
        return row.getDstRemotePath();
    case Status: {
        const TransferJobStatusInfo info = row.getStatusInfo();
        return info.label + QLatin1Char('\n') + info.getStatusExplain();
    }
    case Progress: {
        QString text;
        const TransferJobStatusInfo info = row.getStatusInfo();
        // These types get the file count alone, without the line of received and total size. The
        // match is exact, so a type spelled otherwise falls under the general case.
        const bool deleteLike = row.jobType == QLatin1String("Delete") || row.jobType == QLatin1String("New Folder")
            || row.jobType == QLatin1String("Rename");
        if (info.status != TransferJobStatus::successNoOperation && !deleteLike)
            text = row.receivedSize() + QStringLiteral(" / ") + row.displaySize() + QLatin1Char('\n');
        return text + QStringLiteral("Files ~") + row.getFiles();
    }
    case Percentage:
        // Types that show no progress get a dash here and in the two columns below, so that no
        // meaningless figure appears.
        return figures ? row.displayPercentage() : QStringLiteral("-");
    case TimeLeft:
        return figures ? row.getRemainingTime() : QStringLiteral("-");
    case Speed:
        return figures ? row.displaySpeed() : QStringLiteral("-");
    default:
        return QString();
    }
}

// Serves the text, tooltip, alignment and background of a cell. The delegate reads the background
// and alignment from here too, so a change to either reaches the painting.
QVariant TransferTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size() || index.column() >= _columns.size())
        return {};
    const TransferJob &row = _rows.at(index.row());
    // Looked up for the Job column alone; elsewhere it stays empty, and appending it below changes
    // nothing.
    const QString connection = index.column() == Job ? connectionText(row) : QString();
    const QString onConnection = connection.isEmpty() ? QString() : QLatin1Char('\n') + connection;
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, index.column()) + onConnection;
    case Qt::ToolTipRole:
        if (index.column() == Job && !row.isChild)
            return row.jobNameFull() + onConnection;
        // The same condition decides whether the cancel button is painted and whether a click on
        // it counts. Change all three together.
        if (index.column() == Cancel && !row.isChild && !row.isFinish)
            return QStringLiteral("Cancel");
        if (index.column() == Source || index.column() == Destination)
            return cellText(row, index.column());
        // The explanation under the status, which may be cut to two lines.
        if (index.column() == Status)
            return TransferJob(row).getStatusInfo().getStatusExplain();
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(_columns.at(index.column()).cellAlignment);
    case Qt::BackgroundRole:
        // The shade depends on the hovered row, which is why setHoveredRow() has to announce this
        // role for the rows it touches.
        return rowShade(index.row(), index.row() == _hovered);
    default:
        return {};
    }
}

QVariant TransferTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= _columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return _columns.at(section).title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(_columns.at(section).headerAlignment);
    return {};
}

// Replaces the rows with as few signals as a common start and end allow, so the view need not be
// reset. With A B C D before and A X C D now, the start is 1 long and the end 2, so B is removed
// at place 1 and X inserted there.
void TransferTableModel::setRows(const QList<TransferJob> &rows)
{
    const qsizetype oldCount = _rows.size();
    const qsizetype newCount = rows.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && _rows[prefix].sameRow(rows[prefix]))
        ++prefix;
    // The end may not reach into the start, or a row would be counted twice. Going from A A to A,
    // the start takes 1 and nothing is left to compare, so one row is removed and none inserted.
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && _rows[oldCount - 1 - suffix].sameRow(rows[newCount - 1 - suffix]))
        ++suffix;
    // Which kept rows show other content now (by their new position).
    QList<bool> changed(newCount, false);
    // Compared now, while the old rows are still in place. Inserted rows stay unmarked, since the
    // insert signal already makes the view read them.
    for (qsizetype i = 0; i < prefix; ++i)
        changed[i] = !_rows[i].sameContent(rows[i]);
    for (qsizetype k = 0; k < suffix; ++k)
        changed[newCount - 1 - k] = !_rows[oldCount - 1 - k].sameContent(rows[newCount - 1 - k]);

    // What lies between the kept start and end is replaced. With 5 old rows, 7 new ones, a start
    // of 2 and an end of 1, 2 rows go and 4 come.
    const qsizetype removed = oldCount - prefix - suffix;
    const qsizetype inserted = newCount - prefix - suffix;
    if (removed > 0) {
        // Qt wants the last row inclusive and the list altered between the begin and end calls.
        // Removing 2 rows from place 2 names rows 2 to 3.
        beginRemoveRows({}, int(prefix), int(prefix + removed - 1));
        _rows.remove(prefix, removed);
        endRemoveRows();
        // Counts blocks of rows and not single rows, as do the other two counters.
        ++_counts.removes;
    }
    if (inserted > 0) {
        // Runs after the removal, so the start's length is still the right place: the kept end now
        // follows it directly.
        beginInsertRows({}, int(prefix), int(prefix + inserted - 1));
        for (qsizetype i = 0; i < inserted; ++i)
            _rows.insert(prefix + i, rows[prefix + i]);
        endInsertRows();
        ++_counts.inserts;
    }
    // The kept rows still hold their old content. They are replaced before the change signals go
    // out, because a view may read the model as soon as it is told.
    _rows = rows;
    // Neighbouring changed rows share one signal: changes at 0, 1, 2 and 5 give one for 0 to 2 and
    // one for 5.
    for (qsizetype i = 0; i < newCount;) {
        if (!changed[i]) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end + 1 < newCount && changed[end + 1])
            ++end;
        Q_EMIT dataChanged(index(int(i), 0), index(int(end), columnCount() - 1));
        ++_counts.changes;
        i = end + 1;
    }
    // The hover is a position and not a job, so it must not point past a list that became shorter.
    if (_hovered >= newCount)
        _hovered = -1;
}

void TransferTableModel::setShowsConnections(bool shows)
{
    // Each refresh calls this, so an unchanged value must not cause a repaint.
    if (shows == _showsConnections)
        return;
    _showsConnections = shows;
    // Connection names appear in the Job column alone, in its text and its tooltip. An empty table
    // has no last row to build an index from.
    if (!_rows.isEmpty())
        Q_EMIT dataChanged(index(0, Job), index(int(_rows.size()) - 1, Job));
}

// Line naming the connection of a job, or empty if there is nothing to show. The cell text, the
// tooltip and the delegate all ask here, so they agree on when it appears.
QString TransferTableModel::connectionText(const TransferJob &row) const
{
    if (!_showsConnections || row.isChild || row.connectionName.isEmpty())
        return QString();
    return AppLocalizations::of().rowConnection(row.connectionName);
}

// Moves the hover to a row, with -1 for none. It repaints the row left and the row entered and
// leaves the others alone.
void TransferTableModel::setHoveredRow(int row)
{
    if (row == _hovered)
        return;
    const int old = _hovered;
    // Set before the signals, because data() reads it to choose the shade when the view repaints.
    _hovered = row;
    if (old >= 0 && old < _rows.size())
        Q_EMIT dataChanged(index(old, 0), index(old, columnCount() - 1), {Qt::BackgroundRole});
    if (row >= 0 && row < _rows.size())
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::BackgroundRole});
}

// ---- Delegate ----------------------------------------------------------------------------------

QRect TransferCellDelegate::expandButtonRect(const QRect &cell)
{
    // Centred in the cell: one at x 100 and 40 wide has its centre at 119, so the button starts at
    // 109. handleClick() tests this same rectangle.
    return QRect(cell.center().x() - 10, cell.center().y() - 10, 20, 20);
}

QRect TransferCellDelegate::cancelButtonRect(const QRect &cell)
{
    return QRect(cell.center().x() - 11, cell.center().y() - 11, 22, 22);
}

QRect TransferCellDelegate::statusChipRect(const QRect &cell, const QFont &font, const QString &label)
{
    // Room for the icon, the gaps and the label, but no wider than the cell less 12. A label of 50
    // gives 84 in a cell of 200; a label of 90 in a cell of 100 is held to 88 and is cut when
    // painted.
    const QFontMetrics fm(font);
    const int width = std::min(cell.width() - 12, kChipIcon + 6 + fm.horizontalAdvance(label) + 12);
    // In a very narrow column the chip keeps at least 28 pixels, enough for the icon.
    return QRect(cell.x() + 6, cell.y() + 6, std::max(width, kChipIcon + 12), 22);
}

// Placed from the chip, so it moves with the label's length. A chip from x 6 that is 84 wide ends
// at 89, and the link starts at 99. A different font or label here than in paint() would shift the
// click area off the drawn word.
QRect TransferCellDelegate::retryRect(const QRect &cell, const QFont &font, const QString &label)
{
    const QRect chip = statusChipRect(cell, font, label);
    const QFontMetrics fm(font);
    const QString retry = AppLocalizations::of().retry();
    return QRect(chip.right() + 10, chip.y(), fm.horizontalAdvance(retry) + 4, chip.height());
}

QSize TransferCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Uses the same constant as the vertical header's section size, so the hint and the real row
    // height agree.
    s.setHeight(kRowHeight);
    return s;
}

void TransferCellDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // With a model of another class the job behind the row cannot be reached, so the standard
    // painting takes over.
    const auto *model = qobject_cast<const TransferTableModel *>(index.model());
    if (!model)
        return QStyledItemDelegate::paint(p, option, index);
    TransferJob row = model->row(index.row());
    const AppTheme &theme = currentTheme();
    const QRect r = option.rect;
    // The device's own ratio keeps the icons sharp on scaled screens.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    // Paired with the restore at the end. The cases below must leave by break, as a return would
    // pass the font, pen and render hint on to the next cell.
    p->save();
    // The base class paints nothing on this path, so the stripe or hover shade has to be filled
    // here before anything else.
    p->fillRect(r, index.data(Qt::BackgroundRole).value<QColor>());
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(theme.text);
    const QFont base = option.font;
    // Dimmer than the rows' own texts, yet readable on either row shade.
    const QColor muted = AppTheme::withAlpha(theme.text, 185);
    switch (index.column()) {
    case TransferTableModel::Expand:
        if (!row.isChild) {
            // The icon shows what a click will do: minus on an expanded row, plus on a collapsed
            // one.
            const QString icon = row.isExpanded ? QStringLiteral("remove_circle") : QStringLiteral("add_circle");
            p->drawPixmap(expandButtonRect(r), tintedIcon(tarnIcon(icon), QSize(20, 20), theme.text, dpr));
        }
        break;
    case TransferTableModel::Job:
        if (!row.isChild) {
            QFont bold = base;
            bold.setWeight(QFont::DemiBold);
            p->setFont(bold);
            // Takes the upper half and is aligned to its bottom, so the type sits just above the
            // middle and the name starts just below it.
            p->drawText(r.adjusted(4, 6, -4, -r.height() / 2), Qt::AlignHCenter | Qt::AlignBottom, row.jobType);
            p->setFont(smallerFont(base, base.pointSizeF() * 0.9));
            p->setPen(muted);
            const QRect name = r.adjusted(6, r.height() / 2 + 2, -4, -4);
            p->drawText(name, Qt::AlignLeft | Qt::AlignTop, row.jobNameText());
            // The connection the job ran through, under its name.
            const QString connection = model->connectionText(row);
            if (!connection.isEmpty()) {
                p->setFont(smallerFont(base, base.pointSizeF() * 0.8));
                const QFontMetrics fm(p->font());
                // The last line of the name's area. A rectangle's bottom is inclusive, hence the
                // 1: with bottom 99 and a height of 14 it starts at 86 and covers 86 to 99.
                const QRect line(name.x(), name.bottom() - fm.height() + 1, name.width(), fm.height());
                p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                            fm.elidedText(connection, Qt::ElideRight, line.width()));
            }
        }
        break;
    case TransferTableModel::Status: {
        const TransferJobStatusInfo info = row.getStatusInfo();
        // Must use the unchanged base font, since the click test measures the label with the
        // table's font.
        const QRect chip = statusChipRect(r, base, info.label);
        QPainterPath path;
        path.addRoundedRect(chip, 11, 11);
        const QColor tint = AppTheme::withAlpha(QColor::fromRgba(TransferJobStatusInfo::statusColor(info.status)), 28);
        p->fillPath(path, tint);
        p->drawPixmap(QRect(chip.x() + 4, chip.y() + 3, kChipIcon, kChipIcon), statusPixmap(info.status, kChipIcon, dpr));
        // The texts read on the row's shade (and the chip's tint over it).
        const QColor shade = index.data(Qt::BackgroundRole).value<QColor>();
        // The tint is translucent, so the error colour is matched against the tint laid over the
        // row's shade and not against the tint alone.
        p->setPen(info.isError ? AppTheme::readableOn(theme.error, AppTheme::over(tint, shade)) : theme.text);
        // The icon starts 4 pixels in and is 16 wide; another 4 of gap puts the label 24 from the
        // chip's left edge.
        const QRect labelRect = chip.adjusted(kChipIcon + 8, 0, -6, 0);
        p->drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(base).elidedText(info.label, Qt::ElideRight, labelRect.width()));
        // A retry works on a whole group, so child rows draw no link, and neither does a job
        // marked as rerun.
        if (info.status == TransferJobStatus::failed && !row.isChild && !row.rerun) {
            const QRect retry = retryRect(r, base, info.label);
            p->setPen(theme.divider);
            p->drawLine(retry.left() - 5, retry.top() + 4, retry.left() - 5, retry.bottom() - 4);
            QFont link = base;
            link.setUnderline(true);
            p->setFont(link);
            p->setPen(AppTheme::readableOn(theme.firstAccent(), shade));
            p->drawText(retry, Qt::AlignCenter, AppLocalizations::of().retry());
        }
        p->setFont(smallerFont(base, base.pointSizeF() * 0.85));
        p->setPen(muted);
        // Fills the space below the chip and stops 2 pixels above the cell's last line.
        const QRect explain(r.x() + 6, chip.bottom() + 3, r.width() - 12, r.bottom() - chip.bottom() - 4);
        const QFontMetrics fm(p->font());
        QString text = info.getStatusExplain();
        // At most two lines.
        const QRect need = fm.boundingRect(explain, Qt::TextWordWrap, text);
        // The text is cut as if it were one line of double width, less four average characters
        // because wrapping at words leaves the first line partly unused. With a width of 200 and
        // characters of 7, that is 400 - 28 = 372.
        if (need.height() > 2 * fm.lineSpacing())
            text = fm.elidedText(text, Qt::ElideRight, explain.width() * 2 - fm.averageCharWidth() * 4);
        p->drawText(explain, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        break;
    }
    case TransferTableModel::Progress: {
        const TransferJobStatusInfo info = row.getStatusInfo();
        const QColor color = QColor::fromRgba(TransferJobStatusInfo::statusColor(info.status));
        // A stopped or failed row keeps its track tinted, so the bar shows
        // how far it got.
        const bool stopped = info.status == TransferJobStatus::failed || info.status == TransferJobStatus::canceled;
        const QRectF bar(r.x() + 6, r.y() + 8, r.width() - 12, 6);
        QPainterPath track;
        track.addRoundedRect(bar, 3, 3);
        // A job that had nothing to do gets its whole track in the status colour, so the bar looks
        // complete whatever its progress value is.
        p->fillPath(track, info.status == TransferJobStatus::successNoOperation ? color
                           : stopped                                        ? AppTheme::withAlpha(color, 70)
                           : (theme.isDark() ? QColor(0xFF616161) : QColor(0xFFD0D0D0)));
        QPainterPath fill;
        // Progress is used as a fraction of the track: 0.5 on a bar 100 wide fills 50.
        fill.addRoundedRect(QRectF(bar.x(), bar.y(), bar.width() * row.getProgress(), bar.height()), 3, 3);
        p->fillPath(fill, color);
        p->setFont(smallerFont(base, base.pointSizeF() * 0.85));
        p->setPen(theme.text);
        // Starts 18 pixels down, clear of the bar, which ends at 14.
        p->drawText(r.adjusted(6, 18, -6, -2), Qt::AlignLeft | Qt::AlignTop,
                    TransferTableModel::cellText(row, TransferTableModel::Progress));
        break;
    }
    case TransferTableModel::Cancel:
        if (!row.isChild && !row.isFinish)
            p->drawPixmap(cancelButtonRect(r),
                          tintedIcon(tarnIcon(QStringLiteral("cancel_circle")), QSize(22, 22), theme.error, dpr));
        break;
    default:
        // The remaining columns show plain text. It is cut in the middle, so a long path keeps
        // both its start and its file name.
        p->setFont(base);
        p->drawText(r.adjusted(6, 0, -6, 0), int(index.data(Qt::TextAlignmentRole).value<Qt::Alignment>()),
                    QFontMetrics(base).elidedText(index.data().toString(), Qt::ElideMiddle, r.width() - 12));
        break;
    }
    p->restore();
}

// ---- Table view ------------------------------------------------------------------------------------

InfoViewTransfersTabView::InfoViewTransfersTabView(OpenLocations onOpenLocations, QWidget *parent)
    : QWidget(parent), _onOpenLocations(std::move(onOpenLocations))
{
    _stack = new QStackedLayout(this);
    _table = new QTableView(this);
    _table->setObjectName(QStringLiteral("transferTable"));
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scroll bar values are then pixels and not rows; refresh() relies on this when it adds a
    // pixel distance to the bar's value.
    _table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->verticalHeader()->setVisible(false);
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(TransferCellDelegate::kRowHeight);
    _table->setShowGrid(false);
    // Without tracking, move events come only while a button is held, and the hover shade would
    // not follow the pointer.
    _table->setMouseTracking(true);
    // The view does not take ownership of its delegate, so the table is also made its parent.
    _table->setItemDelegate(new TransferCellDelegate(_table));
    // Mouse events of a scroll area go to its viewport; a filter on the table itself would miss
    // them.
    _table->viewport()->installEventFilter(this);
    _empty = new QLabel(this);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setAutoFillBackground(true);
    _stack->addWidget(_table);
    _stack->addWidget(_empty);

    // Creates the model, which refresh() uses without a check, so it has to run before the signals
    // are connected.
    rebuild();
    connect(&JobTransferNotifier::instance(), &JobTransferNotifier::rowsChanged, this, &InfoViewTransfersTabView::refresh);
    connect(&TransfersFilterNotifier::instance(), &TransfersFilterNotifier::filterChanged, this,
            &InfoViewTransfersTabView::refresh);
    connect(&JobStatusNotifier::instance(), &JobStatusNotifier::stateChanged, this, &InfoViewTransfersTabView::refresh);
    // Theme and language need more than new rows: titles and column widths are taken from the
    // column list when the model is made.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &InfoViewTransfersTabView::rebuild);
    connect(&ConnectionController::instance(), &ConnectionController::changed, this,
            &InfoViewTransfersTabView::refresh);
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, &InfoViewTransfersTabView::rebuild);
}

// True while there are no jobs at all. A filter that hides all of them leaves the table showing,
// without rows.
bool InfoViewTransfersTabView::showsEmptyText() const
{
    return _stack->currentWidget() == _empty;
}

void InfoViewTransfersTabView::rebuild()
{
    const QList<InfoViewColumn> columns = InfoViewColumnHelper::initTransferColumns();
    auto *model = new TransferTableModel(columns, this);
    // Comes before the header work below, because sections exist only once a model supplies the
    // columns. The old model is deleted after the table has let go of it, since setModel() does
    // not delete it.
    _table->setModel(model);
    if (_model)
        _model->deleteLater();
    _model = model;
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    // Each column at least as wide as its title (longer in some languages).
    for (int i = 0; i < columns.size(); ++i) {
        header->setSectionResizeMode(i, QHeaderView::Fixed);
        // A column set to 80 whose title needs 95 becomes 95.
        header->resizeSection(i, std::max(columns.at(i).width, header->sectionSizeHint(i)));
    }
    _empty->setText(AppLocalizations::of().noJobs());
    applyColours();
    // The new model starts empty, so the rows have to be filled in again.
    refresh();
}

// Brings the table in line with the current jobs and filter. While the pointer is over the list,
// the row under it is held in place: its position is noted, the rows are replaced, and the scroll
// bar makes up the difference.
void InfoViewTransfersTabView::refresh()
{
    const QList<TransferJob> &all = JobTransferNotifier::instance().rows();
    if (all.isEmpty()) {
        _model->setRows({});
        _stack->setCurrentWidget(_empty);
        return;
    }
    // Set before the rows, so that newly inserted ones are read with the right setting from the
    // start.
    _model->setShowsConnections(RowConnection::listShowsConnections());
    const TransfersFilter filter = TransfersFilterNotifier::instance().filter();
    QList<TransferJob> shown;
    shown.reserve(all.size());
    for (const TransferJob &row : all) {
        if (matchesTransferJob(row, filter))
            shown.append(row);
    }
    // The row under the pointer and where it stands, so that it stays there.
    const std::optional<QPoint> pointer = _pointer;
    // Read before setRows(), because afterwards the same height may belong to another job. The
    // value is -1 when the pointer is below the last row.
    const int anchorRow = pointer ? _table->rowAt(pointer->y()) : -1;
    const TransferJob anchor = _model->row(anchorRow);
    const int anchorTop = anchorRow >= 0 ? _table->rowViewportPosition(anchorRow) : 0;
    QSet<QString> before;
    // Notes the jobs listed so far, to tell a new one later. Child rows are left out, so expanding
    // a job does not count as a job coming in.
    if (pointer) {
        for (const TransferJob &r : _model->rows()) {
            if (!r.isChild)
                before.insert(r.groupId);
        }
    }
    // From here on the old positions are void; what was needed of them has been saved above.
    _model->setRows(shown);
    _stack->setCurrentWidget(_table);
    // With the pointer elsewhere nobody is aiming at a row, so the scroll position is left alone.
    if (!pointer)
        return;
    const QList<TransferJob> &now = _model->rows();
    // A job that starts meanwhile (a retry, a scheduled run) may come in
    // above the part shown: it is brought into view once the pointer has
    // left the list.
    const auto came = std::find_if(now.cbegin(), now.cend(),
                                   [&before](const TransferJob &r) { return !r.isChild && !before.contains(r.groupId); });
    // An empty list before means a first fill, where every job would look new. Of several new jobs
    // the topmost is remembered, and a later arrival replaces it.
    if (!before.isEmpty() && came != now.cend())
        _revealOnLeave = *came;
    const auto found =
        std::find_if(now.cbegin(), now.cend(), [&anchor](const TransferJob &r) { return r.sameRow(anchor); });
    // Equals the list's length if the row is gone, so the test for found must come before its use
    // as a position.
    const int row = int(found - now.cbegin());
    if (anchorRow >= 0 && found != now.cend() && _table->rowViewportPosition(row) != anchorTop) {
        // The scroll range must count the rows that came or went.
        _table->doItemsLayout();
        QScrollBar *bar = _table->verticalScrollBar();
        // With the bar at 200 and the row moved from 120 to 180, the new value is 200 + 180 - 120
        // = 260, which puts the row back at 120. Qt holds the value within the bar's range.
        bar->setValue(bar->value() + _table->rowViewportPosition(row) - anchorTop);
    }
    // Where the list could not be scrolled far enough (it fits its box, or
    // the row went), another row now lies under the pointer: a click aimed
    // at the one before is not taken for it.
    const int under = _table->rowAt(pointer->y());
    // Rows that move under a resting pointer cause no mouse event, so the hover has to be set
    // here.
    _model->setHoveredRow(under);
    // Blank space counts as the same only if it was blank before. A row must be the same job; the
    // check for 0 or more comes first because at() needs a valid position.
    const bool same = anchorRow < 0 ? under < 0 : under >= 0 && now.at(under).sameRow(anchor);
    if (!same)
        _clicksIgnoredUntil = Clock::get().nowMs() + kRowsSettleMs;
}

void InfoViewTransfersTabView::applyColours()
{
    InfoViewColumnHelper::applyTabColours(_empty, _table);
}

// Follows the pointer and passes on left clicks. Event positions are in viewport coordinates, the
// same that rowAt(), indexAt() and visualRect() use, so no mapping is needed.
bool InfoViewTransfersTabView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _table->viewport())
        return QWidget::eventFilter(watched, event);
    // A click in the moment after another row came under the pointer.
    const auto settling = [this] { return Clock::get().nowMs() < _clicksIgnoredUntil; };
    switch (event->type()) {
    case QEvent::Enter:
        _pointer = static_cast<QEnterEvent *>(event)->position().toPoint();
        break;
    case QEvent::MouseMove: {
        _pointer = static_cast<QMouseEvent *>(event)->position().toPoint();
        const int row = _table->rowAt(_pointer->y());
        _model->setHoveredRow(row);
        _table->viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        break;
    }
    case QEvent::Leave:
        _model->setHoveredRow(-1);
        // Cleared so that later refreshes no longer hold a row in place for a pointer that has
        // left.
        _pointer.reset();
        revealNewRow();
        break;
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && !settling())
            handleClick(me->position().toPoint());
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && !settling())
            onTransferJobRowDoubleTap(_table->rowAt(me->position().toPoint().y()));
        // Ends the event here, so the table's own double-click handling does not run as well.
        return true;
    }
    default:
        break;
    }
    // Other events go on to the table, which still needs them for scrolling and painting.
    return QWidget::eventFilter(watched, event);
}

void InfoViewTransfersTabView::revealNewRow()
{
    // Takes the remembered job and clears it in one step, so it is shown once at most, even if its
    // row has gone meanwhile.
    const std::optional<TransferJob> wanted = std::exchange(_revealOnLeave, std::nullopt);
    if (!wanted)
        return;
    const QList<TransferJob> &rows = _model->rows();
    const auto found =
        std::find_if(rows.cbegin(), rows.cend(), [&wanted](const TransferJob &r) { return r.sameRow(*wanted); });
    // Scrolls no further than needed; a row already in full view does not move.
    if (found != rows.cend())
        _table->scrollTo(_model->index(int(found - rows.cbegin()), 0), QAbstractItemView::EnsureVisible);
}

// Acts on the button or link under a click; elsewhere in a cell nothing happens. The rectangles
// come from the helpers that paint() uses, applied to the cell's current place on screen.
void InfoViewTransfersTabView::handleClick(const QPoint &pos)
{
    const QModelIndex index = _table->indexAt(pos);
    if (!index.isValid())
        return;
    TransferJob row = _model->row(index.row());
    const QRect cell = _table->visualRect(index);
    switch (index.column()) {
    case TransferTableModel::Expand:
        if (!row.isChild && TransferCellDelegate::expandButtonRect(cell).contains(pos))
            toggleExpand(index.row());
        break;
    case TransferTableModel::Cancel:
        if (!row.isChild && !row.isFinish && TransferCellDelegate::cancelButtonRect(cell).contains(pos))
            showTransferCancellationDialog(row.jobId, row.groupId);
        break;
    case TransferTableModel::Status: {
        const TransferJobStatusInfo info = row.getStatusInfo();
        // A status that is no error has neither details nor a retry to offer.
        if (!info.isError)
            break;
        // The chip is tested before the link beside it: the chip opens the error details, the link
        // starts the job again.
        if (TransferCellDelegate::statusChipRect(cell, _table->font(), info.label).contains(pos))
            showErrorDetails(index.row());
        else if (row.offersRetry() && TransferCellDelegate::retryRect(cell, _table->font(), info.label).contains(pos))
            onRetryJob(row.groupId);
        break;
    }
    default:
        break;
    }
}

void InfoViewTransfersTabView::toggleExpand(int rowIndex)
{
    const TransferJob row = _model->row(rowIndex);
    if (row.isChild || row.groupId.isEmpty())
        return;
    CoreStatsNotifier::instance().toggleExpand(row.group.get());
    // Job 7 in the group "job/7" is toggled by its id; a group with any other name takes the
    // branch below. A missing group is caught here first, so that branch can use the pointer.
    if (!row.group || row.groupId == QStringLiteral("job/%1").arg(row.jobId)) {
        CoreTransferredNotifier::instance().toggleExpand(row.jobId);
    } else {
        // A group kept under another name (an earlier rclone's job of the
        // same id): flipped on the row's own group.
        row.group->isExpanded = !row.group->isExpanded;
        // The flag sits in the group and flipping it sends no signal, so the rows have to be built
        // again for the child rows to appear or go.
        JobTransferNotifier::instance().rebuild();
    }
}

// Asks before stopping a job. The question is answered later, so the button's action carries its
// own copies of the id, group and name and does not look at the row again.
void InfoViewTransfersTabView::showTransferCancellationDialog(qint64 jobId, const QString &groupId)
{
    const AppLocalizations &t = AppLocalizations::of();
    // The job as its row shows it, so the user sees which one stops.
    QString question = t.cancellingJobMsg();
    // Stands in when the group can no longer be found: job 7 is then called "#7".
    QString name = QStringLiteral("#%1").arg(jobId);
    // The group as the row shows it now: the stop goes to its job, on the
    // rclone that runs it, even if another rclone's job of the same id
    // takes the group's name while the question is open.
    const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(groupId);
    if (group) {
        const TransferJob row = TransferJob::parentRow(group);
        question = t.cancelJobQuestion(row.jobNameFull(), row.getSrcRemotePath(), row.getDstRemotePath());
        name = row.jobNameFull();
    }
    // The tab may be destroyed while the question is open; the pointer then turns null and the
    // answer starts nothing.
    QPointer<InfoViewTransfersTabView> self(this);
    QList<ButtonAction> actions{
        {t.keepJobRunning(), [] { closeTopDialog(QVariant(false)); }, true},
        {t.cancelJob(),
         [self, jobId, group, name] {
             // Closes the question before the cancelling starts, because the call goes to the
             // topmost dialog and an alert about the outcome could otherwise be on top.
             closeTopDialog(QVariant(true));
             if (self)
                 startUserTask(self, QStringLiteral("Cancelling a job"), cancelAnswered(self, jobId, group, name));
         }},
    };
    startUserTask(this, QStringLiteral("Cancel the job"), showChoiceDialog(t.warning(), question, actions));
}

// The parameters are taken by value since the coroutine outlives its caller: references could
// dangle once it waits.
QCoro::Task<> InfoViewTransfersTabView::cancelAnswered(QPointer<InfoViewTransfersTabView> tab, qint64 jobId,
                                                       JobGroupInfoPtr group, QString name)
{
    const TransferCancel cancel = co_await cancelTransferJob(group, jobId);
    // The tab may have gone during the wait, and the alerts below need it as their parent.
    if (!tab)
        co_return;
    // A job that ended while the question was open keeps its row as it
    // ended; the user hears that nothing was stopped, and why.
    const AppLocalizations &t = AppLocalizations::of();
    switch (cancel.outcome) {
    // Success needs no message. The other outcomes leave the job not stopped by this request, so
    // each one tells the user why.
    case TransferCancelOutcome::stopping:
        break;
    case TransferCancelOutcome::alreadyEnded:
        showAlertDialog(t.ok(), t.jobAlreadyEnded(name), tab, t.cancelJob());
        break;
    case TransferCancelOutcome::notTaken:
        showAlertDialog(t.ok(), t.jobNotCancelled(name), tab, t.cancelJob());
        break;
    case TransferCancelOutcome::unreachable:
        showAlertDialog(t.ok(), t.jobNotCancelledUnreachable(name, cancel.connectionName, cancel.reason), tab,
                        t.cancelJob());
        break;
    case TransferCancelOutcome::noConnection:
        showAlertDialog(t.ok(), t.jobNotCancelledNoConnection(name, cancel.connectionName), tab, t.cancelJob());
        break;
    }
}

void InfoViewTransfersTabView::onRetryJob(const QString &groupId)
{
    const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(groupId);
    const QColor background = currentTheme().isDark() ? QColor(0xFF616161) : QColor(0xFF323232);
    // The group can disappear between painting the row and the click; a short message then
    // replaces the retry.
    if (!group) {
        showSnackBar(this, AppLocalizations::of().error(), background, Ms(2000));
        return;
    }
    QPointer<InfoViewTransfersTabView> self(this);
    // Captures nothing and gets all it needs as parameters. Those are copied into the coroutine,
    // while captures would die with this lambda when the method returns.
    const auto retry = [](QPointer<InfoViewTransfersTabView> tab, JobGroupInfoPtr g, QColor bg) -> QCoro::Task<> {
        const bool started = co_await FileOperation::retryJob(QPointer<QObject>(tab.data()), g);
        // The wait may outlast the tab, or the user may have moved to another one, where the
        // message would be out of place.
        if (started && tab && tab->isVisible())
            showSnackBar(tab, AppLocalizations::of().jobRetryStarted(), bg, Ms(2000));
    };
    startUserTask(self, QStringLiteral("Retry the job"), retry(self, group, background));
}

void InfoViewTransfersTabView::onTransferJobRowDoubleTap(int rowIndex)
{
    // rowAt() gives -1 below the last row, so a double click on blank space ends here.
    if (rowIndex < 0 || rowIndex >= _model->rowCount())
        return;
    const TransferJob row = _model->row(rowIndex);
    if (row.isChild)
        return;
    const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(row.groupId);
    if (!group || !_onOpenLocations)
        return;
    // The remote names mean the row's places only on the rclone the job ran
    // through; the selected one may have remotes of the same names.
    if (const auto refusal = RowConnection::refusalForRow(group->connectionName)) {
        showAlertDialog(AppLocalizations::of().ok(), *refusal, this, AppLocalizations::of().warning());
        return;
    }
    // Passes on the names alone, without the paths. They are read from the group, so they cover
    // the whole job.
    _onOpenLocations(remoteNameOf(group->srcRemote), remoteNameOf(group->dstRemote));
}

void InfoViewTransfersTabView::showErrorDetails(int rowIndex)
{
    TransferJob row = _model->row(rowIndex);
    const TransferJobStatusInfo info = row.getStatusInfo();
    // The arguments go by role: the explanation becomes the details, the source path the file, and
    // the status label the message.
    showErrorSnackBar(this, info.getStatusExplain(), row.getSrcRemotePath(), info.label);
}

// The same three lines that the sheet shows, in the same order and each ended by a line break, so
// a copied error matches what was on screen.
QString InfoViewTransfersTabView::errorClipboardText(const QString &details, const QString &file,
                                                     const QString &message)
{
    return QStringLiteral("Message: ") + message + QLatin1Char('\n') + QStringLiteral("Details: ") + details
        + QLatin1Char('\n') + QStringLiteral("File: ") + file + QLatin1Char('\n');
}

QDialog *InfoViewTransfersTabView::showErrorSnackBar(QWidget *context, const QString &details, const QString &file,
                                                     const QString &message)
{
    // Without a context the main page is used. That may be missing too, which is why the placing
    // further down checks the host.
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *sheet = new QDialog(host, Qt::FramelessWindowHint | Qt::Dialog);
    sheet->setObjectName(QStringLiteral("errorDetailsSheet"));
    const AppTheme &theme = currentTheme();
    auto *outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(16, 16, 16, 16);
    auto *box = new QFrame(sheet);
    box->setObjectName(QStringLiteral("errorBox"));
    // The rule names the box because labels are frames as well: without the name, each label
    // inside would get the border too.
    box->setStyleSheet(QStringLiteral("#errorBox { border: 1px solid %1; border-radius: 8px; background: %2; }")
                           .arg(theme.error.name(), theme.dialogBackground.name()));
    auto *l = new QVBoxLayout(box);
    auto *heading = new QHBoxLayout;
    auto *icon = new QLabel(box);
    icon->setPixmap(tintedIcon(tarnIcon(QStringLiteral("error_outline")), QSize(20, 20), theme.error,
                               box->devicePixelRatioF()));
    auto *title = new QLabel(QStringLiteral("Error Details"), box);
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(theme.error.name()));
    heading->addWidget(icon);
    heading->addWidget(title);
    heading->addStretch(1);
    l->addLayout(heading);
    const auto line = [box, &theme](const QString &text) {
        auto *label = new QLabel(text, box);
        // Paths and error texts can contain characters like "<", which automatic detection might
        // take for markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
        return label;
    };
    l->addWidget(line(QStringLiteral("Message: ") + message));
    l->addWidget(line(QStringLiteral("Details: ") + details));
    l->addWidget(line(QStringLiteral("File: ") + file));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("Copy error"), box);
    copy->setObjectName(QStringLiteral("copyError"));
    auto *close = new QPushButton(QStringLiteral("Close"), box);
    close->setObjectName(QStringLiteral("closeSheet"));
    DialogHost::setDefaultButton(close);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    l->addLayout(buttons);
    outer->addWidget(box);
    const QString text = errorClipboardText(details, file, message);
    // The sheet closes before the message appears, so the message hangs on the host window, which
    // may itself be gone by then.
    QPointer<QWidget> anchor = host;
    QObject::connect(copy, &QPushButton::clicked, sheet, [sheet, text, anchor] {
        QGuiApplication::clipboard()->setText(text);
        DialogHost::closeDialog(sheet);
        if (anchor)
            showSnackBar(anchor, QStringLiteral("Error text copied"), QColor(0xFF323232), Ms(1000));
    });
    QObject::connect(close, &QPushButton::clicked, sheet, [sheet] { DialogHost::closeDialog(sheet); });
    if (host) {
        const int width = std::min(host->width() - 40, 720);
        // A host 1000 wide gives 720, one of 600 gives 560, and one of 300 still gives 320, so the
        // texts and buttons keep enough room.
        sheet->setFixedWidth(std::max(width, 320));
        // Follows the fixed width, since the height of wrapped texts depends on it, and the move
        // below needs the final height.
        sheet->adjustSize();
        // Centred on the host's lower edge: 1000 less 720 leaves 140 on each side. A dialog is a
        // window of its own, so its position has to be in screen coordinates.
        const QPoint bottom = host->mapToGlobal(QPoint((host->width() - sheet->width()) / 2, host->height()));
        sheet->move(bottom.x(), bottom.y() - sheet->height());
    }
    DialogHost::open(sheet, true);
    return sheet;
}

// ---- Tab ------------------------------------------------------------------------------------------------

InfoViewTransfersTab::InfoViewTransfersTab(OpenLocations onOpenLocations, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("infoViewTransfersTab"));
    auto *layout = new QVBoxLayout(this);
    // Leaves one pixel free on each side for the frame's border, which the view would otherwise
    // cover.
    layout->setContentsMargins(1, 1, 1, 1);
    _view = new InfoViewTransfersTabView(std::move(onOpenLocations), this);
    layout->addWidget(_view);
    // Needed once by hand, as the signal below reports only later theme changes.
    applyColours();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &InfoViewTransfersTab::applyColours);
}

void InfoViewTransfersTab::applyColours()
{
    const AppTheme &theme = currentTheme();
    // The selector must match the object name set in the constructor; it keeps this border and
    // background off the widgets inside.
    setStyleSheet(QStringLiteral("#infoViewTransfersTab { background: %1; border: 1px solid %2; }")
                      .arg(theme.surface.name(), theme.divider.name()));
}
