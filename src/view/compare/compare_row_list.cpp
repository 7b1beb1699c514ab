#include "view/compare/compare_row_list.h"

#include "controller/compare/sync_folder_compare_state.h"
#include "l10n/localization_scope.h"
#include "util/file_size_formatter.h"
#include "view/theme/app_theme.h"

#include <QDateTime>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

CompareRowsModel::CompareRowsModel(SyncFolderCompareDlgState *state, QObject *parent)
    : QAbstractListModel(parent), _state(state), _count(static_cast<int>(state->visibleItems.size()))
{
    _flushTimer.setSingleShot(true);
    _flushTimer.setInterval(150);
    connect(&_flushTimer, &QTimer::timeout, this, &CompareRowsModel::flush);
    connect(state, &SyncFolderCompareDlgState::rowsAppended, this, [this] {
        if (!_flushTimer.isActive())
            _flushTimer.start();
    });
    connect(state, &SyncFolderCompareDlgState::runFinished, this, &CompareRowsModel::flush);
    connect(state, &SyncFolderCompareDlgState::rowsReset, this, [this] {
        _flushTimer.stop();
        beginResetModel();
        _count = static_cast<int>(_state->visibleItems.size());
        endResetModel();
    });
}

void CompareRowsModel::flush()
{
    _flushTimer.stop();
    // Rows are only appended between resets.
    const int now = static_cast<int>(_state->visibleItems.size());
    if (now <= _count)
        return;
    beginInsertRows(QModelIndex(), _count, now - 1);
    _count = now;
    endInsertRows();
}

int CompareRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _count;
}

CompareItem *CompareRowsModel::rowAt(int position) const
{
    if (position < 0 || position >= _count || position >= _state->visibleItems.size())
        return nullptr;
    return _state->visibleItems.at(position).get();
}

QVariant CompareRowsModel::data(const QModelIndex &index, int role) const
{
    CompareItem *row = rowAt(index.row());
    if (!row)
        return {};
    if (role == kRowRole)
        return QVariant::fromValue(static_cast<void *>(row));
    if (role == Qt::ToolTipRole || role == Qt::DisplayRole) {
        const CompactFileItem *item = row->leftItem ? row->leftItem.get() : row->rightItem.get();
        return item ? item->Name : QString();
    }
    return {};
}

QString CompareRowDelegate::modTimeText(const QString &modTime)
{
    if (modTime.isEmpty())
        return {};
    const QDateTime t = QDateTime::fromString(modTime, Qt::ISODateWithMs);
    if (!t.isValid())
        return {};
    return t.toLocalTime().toString(QStringLiteral("MM/dd/yyyy HH:mm"));
}

std::optional<CompareIcon> CompareRowDelegate::centreIconOf(const CompareItem &row)
{
    switch (row.type) {
    case FileComparisonType::copyToRight:
        return row.hasError ? CompareIcon::anyError : CompareIcon::arrowRightCopy;
    case FileComparisonType::copyToLeft:
        return row.hasError ? CompareIcon::anyError : CompareIcon::arrowLeftCopy;
    case FileComparisonType::equal:
        return CompareIcon::equal;
    case FileComparisonType::notEqual:
        return CompareIcon::equalNot;
    case FileComparisonType::none:
        return std::nullopt;
    }
    return std::nullopt;
}

QSize CompareRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {100, kPitch};
}

namespace {
QString elided(const QPainter *p, const QString &text, int width)
{
    return p->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, width));
}
} // namespace

void CompareRowDelegate::paintSide(QPainter *p, const QRect &cell, const CompactFileItem *item) const
{
    if (!item)
        return;
    const AppTheme &t = currentTheme();
    QRect r = cell.adjusted(8, 0, -8, 0);
    if (item->IsDir) {
        p->drawPixmap(r.left(), r.top() + (r.height() - 20) / 2, compareIcon(CompareIcon::folder, 20));
        r.setLeft(r.left() + 28);
        p->setPen(AppTheme::withAlpha(t.text, 200));
        p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, elided(p, item->Name, r.width()));
        return;
    }
    p->setPen(t.text);
    const int nameWidth = r.width() - kSizeWidth - kTimeWidth;
    const QRect name(r.left(), r.top(), nameWidth, r.height());
    const QRect size(name.right() + 1, r.top(), kSizeWidth, r.height());
    const QRect time(size.right() + 1, r.top(), kTimeWidth, r.height());
    p->drawText(name, Qt::AlignVCenter | Qt::AlignLeft, elided(p, item->Name, name.width() - 6));
    p->drawText(size.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight,
                readableFileSize(item->Size));
    p->drawText(time.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, modTimeText(item->ModTime));
}

void CompareRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *row = static_cast<const CompareItem *>(index.data(CompareRowsModel::kRowRole).value<void *>());
    if (!row)
        return;
    const AppTheme &t = currentTheme();
    p->save();
    const QRect band(option.rect.left(), option.rect.top(), option.rect.width(), kRowHeight);
    const bool folderRow = (row->leftItem && row->leftItem->IsDir) || (row->rightItem && row->rightItem->IsDir);
    p->fillRect(band, folderRow ? t.surface : AppTheme::withAlpha(t.surfaceBright, 200));
    p->fillRect(QRect(band.left(), band.bottom() + 1, band.width(), kDividerHeight), AppTheme::withAlpha(t.divider, 200));

    const int half = (band.width() - kIconBox) / 2;
    const QRect left(band.left(), band.top(), half, kRowHeight);
    const QRect centre(left.right() + 1, band.top(), kIconBox, kRowHeight);
    const QRect right(centre.right() + 1, band.top(), band.right() - centre.right(), kRowHeight);
    p->setFont(option.font);
    paintSide(p, left, row->leftItem.get());
    if (const auto icon = centreIconOf(*row))
        p->drawPixmap(centre.left() + (kIconBox - 20) / 2, centre.top() + (kRowHeight - 20) / 2, compareIcon(*icon, 20));
    paintSide(p, right, row->rightItem.get());
    p->restore();
}

CompareColumnHeader::CompareColumnHeader(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(22);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

void CompareColumnHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const AppTheme &t = currentTheme();
    p.fillRect(rect(), t.surface);
    p.setPen(t.text);
    const AppLocalizations &l = AppLocalizations::of();
    // The rows below leave the list's scroll bar out of their width.
    const int inner = width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int half = (inner - CompareRowDelegate::kIconBox) / 2;
    for (int side = 0; side < 2; ++side) {
        const int x0 = side == 0 ? 0 : half + CompareRowDelegate::kIconBox;
        const int w = side == 0 ? half : inner - x0;
        const QRect r(x0 + 8, 0, w - 16, height());
        const int nameWidth = r.width() - CompareRowDelegate::kSizeWidth - CompareRowDelegate::kTimeWidth;
        p.drawText(QRect(r.left(), 0, nameWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, l.name());
        p.drawText(QRect(r.left() + nameWidth, 0, CompareRowDelegate::kSizeWidth - 10, height()),
                   Qt::AlignVCenter | Qt::AlignRight, l.size());
        p.drawText(QRect(r.left() + nameWidth + CompareRowDelegate::kSizeWidth + 10, 0,
                         CompareRowDelegate::kTimeWidth - 10, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, l.dateModified());
    }
}

CompareRowList::CompareRowList(SyncFolderCompareDlgState *state, QWidget *parent)
    : QListView(parent), _model(new CompareRowsModel(state, this))
{
    setModel(_model);
    setItemDelegate(new CompareRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
}
