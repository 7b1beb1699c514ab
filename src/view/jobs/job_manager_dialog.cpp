/*
 * Shows the list of batch jobs and rclone jobs with the actions on the selected one: add, edit,
 * duplicate, delete, dry run, run, history, export and import. User actions go to
 * JobManagerNotifier; its changed signal makes JobManager rebuild the table from the state and put
 * up a question the state carries, whose answer goes back through answerRun or answerImport.
 * buildTable hands row data to JobRowDelegate through item data roles, and the click handlers find
 * the job again by the id kept in the name cell. Longer actions are coroutines started with
 * startUserTask; those that touch the widget after a wait hold a QPointer and test it first, as
 * the manager may be closed meanwhile.
 */
#include "view/jobs/job_manager_dialog.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_manager_logic.h"
#include "controller/jobs/job_manager_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "service/jobs/job_config.h"
#include "service/jobs/schedule_util.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/jobs/job_dialog.h"
#include "view/jobs/job_dry_run_dialog.h"
#include "view/jobs/job_history_dialog.h"
#include "view/jobs/job_run_actions.h"
#include "view/jobs/scheduling_widget.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"
#include "view/pickers/pickers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QDesktopServices>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace jobmanager;

namespace {
constexpr int kManagerWidth = 1140;
constexpr int kManagerHeight = 400;
// Less than the sum of the column widths, so a narrow window leaves the table to scroll sideways
// instead of squeezing its columns.
constexpr int kManagerMinimumWidth = 600;
// The values index kManagerWidths and the header labels set in the constructor, so a new column
// needs its place in all three. cManagerCount must stay last, since it gives the number of
// columns.
enum ManagerColumn { cExpander, cName, cJobType, cDetails, cUpcoming, cLast, cCreated, cHistory, cManagerCount };
// In the order of ManagerColumn. The widths add up to 1090 pixels, which fits in the 1140 of
// kManagerWidth.
constexpr int kManagerWidths[cManagerCount] = {40, 220, 90, 300, 150, 120, 100, 70};
constexpr int kKindRole = Qt::UserRole + 1; // 0 job, 1 batch job
// The id of the job or batch job, -1 when it has none. Ids of the two kinds may coincide, so read
// it together with kKindRole.
constexpr int kIdRole = Qt::UserRole + 2;
// Name cell: the icon line under the title (QVariantList of QIcon, remote
// icons drawn larger than glyphs: kGlyphMaskRole marks the glyphs, which
// take the text colour, and kTintMaskRole other one-colour icons), the
// small text after it, the schedule icon before the title, the indent of a
// child row and the title's weight.
constexpr int kIconLineRole = Qt::UserRole + 3;
// Bit i of either mask stands for the icon at position i of the line: the value 2 (binary 10)
// marks the second icon alone. The masks are read as 32-bit numbers, so positions above 31 cannot
// be marked.
constexpr int kGlyphMaskRole = Qt::UserRole + 4;
constexpr int kTintMaskRole = Qt::UserRole + 12;
constexpr int kSubTextRole = Qt::UserRole + 5;
constexpr int kScheduleIconRole = Qt::UserRole + 6;
constexpr int kIndentRole = Qt::UserRole + 7;
constexpr int kTitleWeightRole = Qt::UserRole + 8;
// The small text's colour (a QColor), when not the text colour.
constexpr int kSubTextColourRole = Qt::UserRole + 13;
// Details cell: source and destination texts around an arrow glyph.
constexpr int kDetailsSourceRole = Qt::UserRole + 9;
// This role and the arrow role stay unset for a job with a single location; paintDetails then
// gives the whole cell to the source text.
constexpr int kDetailsDestinationRole = Qt::UserRole + 10;
constexpr int kDetailsArrowRole = Qt::UserRole + 11;
constexpr int kRemoteIconSize = 30;
const QString kResyncHelpUrl = QStringLiteral("https://rclone.org/bisync/#resync");
constexpr int kGlyphSize = 18;

// Draws the name and details cells of the manager's rows: the title with
// the line of icons below it, and the two locations of a transfer each cut
// on its own side of the arrow. The row's background and dividing line come
// from the style as for every other cell.
class JobRowDelegate : public QStyledItemDelegate {
public:
    // onScheduleIcon gets the row on a mouse release over the schedule icon. The view passes the
    // release to its delegate before it emits its click signal, so the receiver can note the row
    // for the click that follows.
    explicit JobRowDelegate(QObject *parent, std::function<void(int row)> onScheduleIcon)
        : QStyledItemDelegate(parent), _onScheduleIcon(std::move(onScheduleIcon))
    {
    }

    // Shared by paintName and editorEvent, so that the spot that reacts to the mouse is the spot
    // where the icon is drawn. With a cell starting at x = 40 and an indent of 20 the icon starts
    // at x = 68.
    static QRect scheduleIconRect(const QRect &cell, const QModelIndex &index)
    {
        const int x = cell.left() + 8 + index.data(kIndentRole).toInt();
        return QRect(x, cell.top() + 10, kGlyphSize, kGlyphSize);
    }

    // Lets the style draw the empty cell with its dividing line, then paints the contents over it.
    // A cell counts as a details or name cell by the roles it carries, not by its column; one with
    // neither set of roles gets the standard painting.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The selected row's shade: the table's style sheet leaves item
        // backgrounds unpainted.
        if (const QVariant bg = index.data(Qt::BackgroundRole); bg.canConvert<QBrush>())
            p->fillRect(option.rect, bg.value<QBrush>());
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const bool details = index.data(kDetailsSourceRole).isValid();
        const bool name = index.data(kIconLineRole).isValid() || index.data(kSubTextRole).isValid();
        if (!details && !name) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        // Without this the style would draw the item's plain text and icon as well, under the ones
        // painted below.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
        const QWidget *w = opt.widget;
        QStyle *style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
        // The paint methods change the pen and the font; the painter is shared with the cells
        // drawn next, so its state has to be put back.
        p->save();
        const QColor fg = option.palette.color(QPalette::Text);
        p->setPen(fg);
        const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
        if (details)
            paintDetails(p, option.rect.adjusted(8, 0, -6, 0), index, fg, dpr);
        else
            paintName(p, option, index, fg, dpr);
        p->restore();
    }

    // Reports a release on the schedule icon without consuming it: the base class still handles
    // the event, and the click goes on to the table's own handler, which decides what to open.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() == QEvent::MouseButtonRelease && index.data(kScheduleIconRole).toBool()) {
            const auto *me = static_cast<QMouseEvent *>(event);
            // The icon's 18-pixel square is widened by 4 pixels on each side, which gives a target
            // of 26 by 26.
            if (scheduleIconRect(option.rect, index).adjusted(-4, -4, 4, 4).contains(me->position().toPoint())
                && _onScheduleIcon)
                _onScheduleIcon(index.row());
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    // Lays the cell out in two fixed bands measured from its top: the title from 8 to 30, the
    // icons and small text from 34 to 58. These numbers assume the row height of 70 set in the
    // constructor; a lower row would cut the second band.
    void paintName(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index, const QColor &fg,
                   qreal dpr) const
    {
        const QRect cell = option.rect;
        int x = cell.left() + 8 + index.data(kIndentRole).toInt();
        const int right = cell.right() - 6;
        if (index.data(kScheduleIconRole).toBool()) {
            const QRect r = scheduleIconRect(cell, index);
            p->drawPixmap(r, tintedIcon(tarnIcon(u"sync"_s), r.size(), currentTheme().firstAccent(), dpr));
            // QRect::right() is the last pixel inside the rectangle, so adding 7 leaves a gap of 6
            // between icon and title.
            x = r.right() + 7;
        }
        QFont tf = option.font;
        // Job rows don't set the weight role, which then reads as 0 and falls back to the normal
        // weight; batch rows ask for medium.
        tf.setWeight(QFont::Weight(index.data(kTitleWeightRole).toInt() > 0 ? index.data(kTitleWeightRole).toInt()
                                                                            : int(QFont::Normal)));
        p->setFont(tf);
        const QFontMetrics fm(tf);
        const QRect titleRect(x, cell.top() + 8, std::max(0, right - x), 22);
        p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        // The icon line.
        int ix = cell.left() + 8 + index.data(kIndentRole).toInt();
        // The icon line starts at the row's indent again, not after the schedule icon, which
        // belongs to the title's band.
        const int bandTop = cell.top() + 34;
        const QVariantList icons = index.data(kIconLineRole).toList();
        const quint32 glyphs = index.data(kGlyphMaskRole).toUInt();
        const quint32 tinted = index.data(kTintMaskRole).toUInt();
        // Stops at the first icon that would start beyond the right edge, so a narrow column drops
        // the icons at the end of the line.
        for (int i = 0; i < icons.size() && ix < right; ++i) {
            const QIcon icon = icons[i].value<QIcon>();
            const bool glyph = glyphs & (1u << i);
            const int size = glyph ? kGlyphSize - 2 : kRemoteIconSize - 6;
            // Smaller icons are centred in the 24-pixel band: a glyph is 16 pixels high, so it
            // sits (24 - 16) / 2 = 4 pixels lower than a remote icon.
            const QRect r(ix, bandTop + (kRemoteIconSize - 6 - size) / 2, size, size);
            if (glyph || (tinted & (1u << i)))
                p->drawPixmap(r, tintedIcon(icon, r.size(), glyph ? fg : currentTheme().firstAccent(), dpr));
            else
                icon.paint(p, r);
            ix = r.right() + 5;
        }
        const QString sub = index.data(kSubTextRole).toString();
        if (!sub.isEmpty()) {
            QFont sf = option.font;
            sf.setPointSizeF(sf.pointSizeF() * 0.85);
            p->setFont(sf);
            if (const QVariant colour = index.data(kSubTextColourRole); colour.isValid())
                p->setPen(colour.value<QColor>());
            // The small text gets what the icons leave. The width is held at 0 or more, since the
            // icons may already have used up the cell.
            const QRect r(ix + 2, bandTop, std::max(0, right - ix - 2), kRemoteIconSize - 6);
            p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(sf).elidedText(sub, Qt::ElideRight, r.width()));
        }
    }

    // Draws source, arrow and destination side by side, each text shortened within its own share,
    // so that a long source can't push the destination out of the cell.
    void paintDetails(QPainter *p, const QRect &rect, const QModelIndex &index, const QColor &fg, qreal dpr) const
    {
        const QFontMetrics fm(p->font());
        // A text's width rounded up: one rounded down would not fit in its
        // own width and lose its end to an ellipsis.
        const auto widthOf = [metrics = QFontMetricsF(p->font())](const QString &text) {
            return int(std::ceil(metrics.horizontalAdvance(text)));
        };
        const QString src = index.data(kDetailsSourceRole).toString();
        const QString dst = index.data(kDetailsDestinationRole).toString();
        const QString arrow = index.data(kDetailsArrowRole).toString();
        if (arrow.isEmpty()) {
            p->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(src, Qt::ElideRight, rect.width()));
            return;
        }
        const int gap = kGlyphSize + 8;
        // The gap of 26 pixels holds the 16-pixel arrow with 4 pixels on either side and 2 to
        // spare.
        const int space = std::max(0, rect.width() - gap);
        // Each side keeps its own width when both fit; else the longer one
        // gives way, never below half of the space.
        int srcW = widthOf(src);
        int dstW = widthOf(dst);
        // With 260 pixels to share, half is 130. Texts of 100 and 200 become 100 and 160, as the
        // short one stays whole; two texts of 200 become 130 each. For an odd space the
        // destination gets the extra pixel.
        if (srcW + dstW > space) {
            const int half = space / 2;
            if (srcW <= half)
                dstW = space - srcW;
            else if (dstW <= half)
                srcW = space - dstW;
            else
                srcW = half, dstW = space - half;
        }
        QRect r(rect.left(), rect.top(), srcW, rect.height());
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(src, Qt::ElideRight, srcW));
        const QRect a(r.right() + 5, rect.center().y() - kGlyphSize / 2 + 1, kGlyphSize - 2, kGlyphSize - 2);
        p->drawPixmap(a, tintedIcon(tarnIcon(arrow), a.size(), fg, dpr));
        r = QRect(a.right() + 5, rect.top(), dstW, rect.height());
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(dst, Qt::ElideRight, dstW));
    }

    std::function<void(int)> _onScheduleIcon;
};

void managerEvent(const QString &name, std::optional<QJsonObject> params = std::nullopt)
{
    UsageDataCollector::instance().logEvent(name, params);
}

// Types without a case give an empty label. The cases 3 to 9 are the same range that updateButtons
// and openDryRun accept for a dry run.
QString jobTypeLabel(qint64 type)
{
    const AppLocalizations &l = AppLocalizations::of();
    switch (type) {
    case 3: return l.delete_();
    case 4: return l.rename();
    case 5: return l.move();
    case 6: return l.newFolder();
    case 7: return l.sync();
    case 8: return u"Bi-sync"_s;
    case 9: return l.copy();
    default: return QString();
    }
}

// An empty name means the type has no label; buildTable leaves such steps out of the details text.
QString stepTypeName(BatchStepType t)
{
    switch (t) {
    case BatchStepType::mkdir: return u"Create Folder"_s;
    case BatchStepType::copy: return u"Copy (Legacy)"_s;
    case BatchStepType::copyFolder: return u"Copy Folder"_s;
    case BatchStepType::copyFiles: return u"Copy File(s)"_s;
    case BatchStepType::sync: return u"Sync"_s;
    case BatchStepType::move: return u"Move"_s;
    case BatchStepType::rename: return u"Rename"_s;
    case BatchStepType::del: return u"Delete"_s;
    case BatchStepType::filelist: return u"File List"_s;
    default: return QString();
    }
}

// buildTable calls this for the icons between the remotes and never for the source and destination
// themselves. Kinds without a case become the plain forward arrow.
QString jobIconGlyph(JobIcon kind)
{
    switch (kind) {
    case JobIcon::deleteGlyph: return u"delete"_s;
    case JobIcon::renameGlyph: return u"rename"_s;
    case JobIcon::moveGlyph: return u"arrow_downward"_s;
    case JobIcon::newFolderGlyph: return u"create_new_folder"_s;
    case JobIcon::twoWayGlyph: return u"compare"_s;
    default: return u"arrow_forward"_s;
    }
}

// The confirmation of an import: the jobs the file adds (top-level titles)
// and, for those that run on a schedule, their schedule fields.
QWidget *importSummaryView(const ImportPreview &preview)
{
    const AppLocalizations &l = AppLocalizations::of();
    auto field = [](const QString &label, const QString &value) {
        // A schedule field left empty is shown as a star, so that the summary has no label without
        // a value.
        return u"%1 %2"_s.arg(label, value.isEmpty() ? u"*"_s : value);
    };
    QStringList lines;
    for (const ImportPreview::Entry &e : preview.jobs) {
        // The label below shows rich text, so a title taken from the file has to be escaped, or a
        // character such as < in it would be read as markup.
        QString line = u"<b>%1</b>"_s.arg(e.title.toHtmlEscaped());
        if (e.schedule) {
            const ScheduleFields &f = *e.schedule;
            const QString fields = QStringList{field(l.schedulingMinute(), f.minutes), field(l.schedulingHour(), f.hours),
                                               field(l.schedulingDayOfMonth(), f.daysOfMonth),
                                               field(l.schedulingMonth(), f.months),
                                               field(l.schedulingDayOfWeek(), f.daysOfWeek)}
                                       .join(u", "_s);
            line += u"<br>&nbsp;&nbsp;&nbsp;%1: %2"_s.arg(l.scheduled().toHtmlEscaped(), fields.toHtmlEscaped());
        }
        lines.append(line);
    }
    // The titles go in with the last arg() call. Put in earlier, a title that contains %2 or %3
    // would have that part replaced by the next argument.
    auto *text = new QLabel(u"%1: %2<br><br>%3"_s.arg(l.jobs().toHtmlEscaped())
                                .arg(preview.jobs.size())
                                .arg(lines.join(u"<br>"_s)));
    text->setObjectName(u"importSummaryText"_s);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *scroll = new QScrollArea;
    scroll->setWidget(text);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(520);
    // Short lists make a low box and long ones scroll: a text 100 pixels high gives 112, one of
    // 400 gives the limit of 360. The text is measured at 500, a little under the minimum width of
    // 520.
    scroll->setFixedHeight(std::min(360, text->heightForWidth(500) + 12));
    return scroll;
}

// What a run started here records its outcome against (the operation-log
// row, the error dialog): the main page, which outlives the manager, so
// that closing the manager before rclone answers loses nothing.
QPointer<QObject> outcomeRef()
{
    return QPointer<QObject>(MainPageContext::get());
}
} // namespace

// One shared set for the whole program, created on first use. The entries are functions and may be
// empty, so the callers here test an entry before they call it.
JobManager::Hooks &JobManager::hooks()
{
    static Hooks h;
    return h;
}

// Opens the manager in a dialog of its own and returns the view inside it. A jobId is handed on to
// the notifier; the main menu opens the manager without one.
JobManager *JobManager::show(QWidget *context, std::optional<qint64> jobId)
{
    managerEvent(u"open_job_manager"_s);
    // Without a context the dialog is placed over the main page.
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *view = new JobManager(jobId);
    auto *dialog = new DraggableDialog(view, kManagerWidth + 40, kManagerHeight + 150, host);
    dialog->setObjectName(u"jobManagerWindow"_s);
    // The view doesn't know its dialog; it signals that it wants to close, and this connection
    // closes the dialog made here, whichever is on top at that moment.
    connect(view, &JobManager::closed, dialog, [dialog] { DialogHost::closeDialog(dialog); });
    DialogHost::open(dialog, true);
    return view;
}

// Puts the functions that open the manager and the dry run into the hooks of the main menu and the
// job dialog. It has to run before those are used, as they reach the manager through these
// entries.
void JobManager::installOpener()
{
    MainMenuOpeners::instance().jobManager = [](QWidget *context) { show(context); };
    JobDialog::hooks().jobManager = [](QWidget *context, qint64 jobId) { show(context, jobId); };
    JobDialog::hooks().dryRun = [](QWidget *context, Job main, QList<Job> extras) {
        JobDryRunDialog::show(context, std::move(main), std::move(extras), context);
    };
}

// Builds the widgets, connects them to the state and starts the first read as its last step. The
// table stays empty until the notifier reports a change.
JobManager::JobManager(std::optional<qint64> jobId, QWidget *parent) : QWidget(parent)
{
    const AppLocalizations &l = AppLocalizations::of();
    setObjectName(u"jobManager"_s);
    DialogHost::markWithoutDefault(this); // many actions, no answer
    // A QWidget subclass paints the background of a style sheet only with this attribute. The
    // selector in the sheet names this widget, which keeps the rule off its children.
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme &t = currentTheme();
    setStyleSheet(u"#jobManager { background: %1; border-radius: 10px; }"_s.arg(t.surface.name()));
    std::optional<QString> connectionName;
    // The name stays unset when no connection is selected, and the notifier is created all the
    // same.
    if (auto c = ConnectionController::instance().selectedConnection())
        connectionName = c->displayName;
    _notifier = new JobManagerNotifier(connectionName, jobId, this);
    _focusedDay = Clock::get().now().date();

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 12, 20, 12);
    // Title row: "Jobs", the settings menu and the close icon.
    auto *titleRow = new QHBoxLayout;
    auto *title = CustomDialog::titleLabel(l.jobs());
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.25);
    tf.setBold(true);
    title->setFont(tf);
    titleRow->addWidget(title, 1);
    auto *settings = new QToolButton;
    settings->setObjectName(u"jobManagerSettings"_s);
    settings->setIcon(tarnIcon(u"settings"_s));
    settings->setAutoRaise(true);
    settings->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(settings);
    menu->addAction(tarnIcon(u"upload"_s), l.export_(), this, [this] {
        managerEvent(u"click_export_jobs"_s);
        startUserTask(this, u"Exporting the jobs"_s, exportData());
    });
    menu->addAction(tarnIcon(u"download"_s), l.import(), this, [this] {
        managerEvent(u"click_import_jobs"_s);
        startUserTask(this, u"Importing jobs"_s, importData());
    });
    settings->setMenu(menu);
    titleRow->addWidget(settings);
    auto *closeIcon = new QToolButton;
    closeIcon->setIcon(tarnIcon(u"close"_s));
    closeIcon->setAutoRaise(true);
    connect(closeIcon, &QToolButton::clicked, this, &JobManager::closed);
    titleRow->addWidget(closeIcon);
    lay->addLayout(titleRow);

    // Content: a busy bar while loading, else the list.
    _stack = new QStackedWidget;
    // As wide as the frame lets it be (the table scrolls sideways on a small screen).
    _stack->setFixedHeight(kManagerHeight);
    _stack->setMinimumWidth(kManagerMinimumWidth);
    auto *busy = new QWidget;
    auto *bl = new QVBoxLayout(busy);
    auto *bar = new QProgressBar;
    // A range from 0 to 0 makes a QProgressBar show movement without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    bl->addWidget(bar, 0, Qt::AlignCenter);
    // The order of the pages matters: the busy page is index 0 and the table index 1, and the
    // changed handler switches between them by number.
    _stack->addWidget(busy);
    _table = new QTableWidget(0, cManagerCount);
    _table->setObjectName(u"jobTable"_s);
    _table->setHorizontalHeaderLabels({QString(), l.jobName(), l.jobType(), l.details(), l.upcomingSchedule(),
                                       l.lastExecution(), l.createdAt(), l.history()});
    QFont hf = _table->horizontalHeader()->font();
    hf.setWeight(QFont::DemiBold);
    _table->horizontalHeader()->setFont(hf);
    _table->horizontalHeader()->setFixedHeight(40);
    _table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _table->horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < cManagerCount; ++c)
        _table->setColumnWidth(c, kManagerWidths[c]);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(70);
    _table->setShowGrid(false);
    _table->setWordWrap(false);
    _table->setTextElideMode(Qt::ElideRight);
    _table->setIconSize(QSize(18, 18));
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view's own selection is off because the selected row is part of the state: buildTable
    // shades it, and clicks change it through the notifier.
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setFocusPolicy(Qt::NoFocus);
    _table->setStyleSheet(u"QTableWidget::item { border-bottom: 1px solid %1; padding-left: 8px; }"_s.arg(
        AppTheme::withAlpha(t.divider, 90).name(QColor::HexArgb)));
    // The delegate merely notes the row here. The cellClicked handler below runs next and tells by
    // it whether the click hit the icon or another part of the name cell.
    _table->setItemDelegate(new JobRowDelegate(_table, [this](int row) { _scheduleIconRow = row; }));
    connect(_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
        const bool onScheduleIcon = column == cName && _scheduleIconRow == row;
        // Reset at once, before any of the early returns, so that an icon hit counts for one click
        // and not for a later one in the same row.
        _scheduleIconRow = -1;
        const QTableWidgetItem *it = _table->item(row, cName);
        if (!it)
            return;
        const bool batch = it->data(kKindRole).toInt() == 1;
        const qint64 id = it->data(kIdRole).toLongLong();
        if (batch && onScheduleIcon) {
            // Looked up by id in the current state rather than by row number. A batch job that is
            // gone, or a missing hook, leaves the click without effect.
            if (const auto b = std::find_if(st().batchJobs.cbegin(), st().batchJobs.cend(),
                                            [id](const BatchJob &j) { return j.id() == id; });
                b != st().batchJobs.cend() && hooks().batchDesigner)
                hooks().batchDesigner(this, *b, [this] { refreshJobs(); });
            return;
        }
        if (!batch) {
            // Points into the state's rows, which the next change may replace. It is good for this
            // handler alone; showJobHistory goes on after a wait and therefore takes its Job by
            // value.
            const Job *job = nullptr;
            for (const Job &j : st().rows)
                if (j.id().value_or(-1) == id)
                    job = &j;
            if (!job)
                return;
            // For a job without child jobs the test fails and the click selects the row like one
            // in any ordinary column. The next-run column below does the same when the job has no
            // enabled schedule.
            if (column == cExpander && !childIds(*job).isEmpty()) {
                toggleJobExpansion(id);
                return;
            }
            if (column == cHistory) {
                startUserTask(this, u"Opening a job's history"_s, showJobHistory(*job));
                return;
            }
            if ((column == cUpcoming || onScheduleIcon) && scheduleFields(job->configJson()).enabled) {
                showScheduleDialog(*job);
                return;
            }
        } else if (column == cHistory) {
            if (const auto b = std::find_if(st().batchJobs.cbegin(), st().batchJobs.cend(),
                                            [id](const BatchJob &j) { return j.id() == id; });
                b != st().batchJobs.cend() && hooks().batchHistory)
                hooks().batchHistory(this, *b);
            return;
        }
        clickRow(row);
    });
    // A double click opens a batch job in the designer and does nothing for other jobs. clickRow
    // comes first because the designer is given selectedBatchJob(), which follows the selection.
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QTableWidgetItem *it = _table->item(row, cName);
        if (it && it->data(kKindRole).toInt() == 1 && hooks().batchDesigner) {
            clickRow(row);
            hooks().batchDesigner(this, selectedBatchJob(), [this] { refreshJobs(); });
        }
    });
    _stack->addWidget(_table);
    lay->addWidget(_stack);

    // Action row.
    auto *actions = new QHBoxLayout;
    // The name serves as object name and as key in _buttons. updateButtons and button() look the
    // buttons up by it, so a renamed button has to be renamed there too.
    auto add = [&](const QString &name, const QString &text, Action a) {
        auto *b = new CustomFilledButton(text, std::move(a));
        b->setObjectName(name);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        _buttons.insert(name, b);
        actions->addWidget(b);
        return b;
    };
    auto *addMenu = new QMenu(this);
    addMenu->addAction(tarnIcon(u"document"_s), l.addJob(), this, [this] {
        QJsonObject p;
        p.insert(u"type"_s, u"single"_s);
        managerEvent(u"click_add_job"_s, p);
        JobDialog::show(this, JobDialogMode::add, JobDialogType::sync, std::nullopt, 0, [this] { refreshJobs(); });
    });
    addMenu->addAction(tarnIcon(u"batch"_s), l.addBatchJob() + u"  (Beta)"_s, this, [this] {
        QJsonObject p;
        p.insert(u"type"_s, u"batch"_s);
        managerEvent(u"click_add_job"_s, p);
        if (hooks().batchDesigner)
            hooks().batchDesigner(this, std::nullopt, [this] { refreshJobs(); });
    });
    add(u"addJob"_s, l.addJob() + u" \u25be"_s, [this, addMenu] {
        // Opens the menu upwards: moved up by its own height, its lower edge meets the top of the
        // button. The button is looked up at click time, since it doesn't exist yet when this
        // function is created.
        addMenu->popup(_buttons.value(u"addJob"_s)->mapToGlobal(QPoint(0, -addMenu->sizeHint().height())));
    });
    add(u"editJob"_s, l.editJob(), [this] { editSelected(); });
    add(u"duplicate"_s, l.duplicate(), [this] { startUserTask(this, u"Duplicating a job"_s, duplicateSelected()); });
    add(u"delete"_s, l.delete_(), [this] { startUserTask(this, u"Deleting a job"_s, askDelete()); });
    auto *sep = new QFrame;
    sep->setFixedSize(1, 20);
    sep->setStyleSheet(u"background: grey;"_s);
    actions->addWidget(sep);
    add(u"dryRun"_s, l.dryRun(), [this] { openDryRun(); });
    add(u"run"_s, l.run(), [this] {
        if (st().selectedBatchJobId) {
            managerEvent(u"click_run_batch_job"_s);
            // A selected batch job takes precedence over a plain one and runs through its own
            // hook. The jobs are read again only if the hook reports that it ran.
            if (const auto b = selectedBatchJob(); b && hooks().batchRun) {
                startUserTask(this, u"Running a batch job"_s, hooks().batchRun(this, *b), [this](bool ran) {
                    if (ran)
                        refreshJobs();
                });
            }
            return;
        }
        managerEvent(u"click_run_job"_s);
        // The runs are collected at the moment of the click and passed on, so the notifier judges
        // by what was running then.
        const QList<JobGroupInfoPtr> running = runningRuns();
        startUserTask(this, u"Running a job"_s, handleRun(selectedJob(), running));
    });
    lay->addLayout(actions);

    // The Run button follows the running jobs; the job rows are read again
    // when a run ends (last execution).
    connect(&CoreStatsNotifier::instance(), &CoreStatsNotifier::stateChanged, this, [this] { updateButtons(); });
    connect(&CoreTransferredNotifier::instance(), &CoreTransferredNotifier::stateChanged, this, [this] {
        startUserTask(this, u"Reading the jobs"_s, _notifier->reloadJobs());
    });
    // The next-run column is worked out once per job and again as each
    // minute begins.
    armMinuteRefresh();

    // The screen follows the workflow's state and shows its errors.
    showWorkflowErrors(_notifier, this);
    // Runs on every change of the state, also while a prompt is open; the two question methods
    // keep flags so that the same question isn't put up twice.
    connect(_notifier, &JobManagerNotifier::changed, this, [this] {
        showRunQuestion();
        showImportQuestion();
        _stack->setCurrentIndex(st().loading ? 0 : 1);
        buildTable();
    });
    connect(_notifier, &JobManagerNotifier::loaded, this, [this] {
        // Remote icons are looked up again once per read.
        _remoteIcons.clear();
        buildTable();
        Q_EMIT loaded();
    });

    updateButtons();
    // Must come after the connections above, or a signal sent early in the read would be missed
    // and the busy page could stay.
    startUserTask(this, u"Reading the jobs"_s, _notifier->load());
}

// An unknown name gives a null pointer.
CustomFilledButton *JobManager::button(const QString &name) const
{
    return _buttons.value(name);
}

void JobManager::refreshJobs()
{
    startUserTask(this, u"Reading the jobs"_s, _notifier->refresh());
}

// Gives the icon for a remote and whether the remote was found, from a cache that lasts until the
// next loaded signal. The cache matters because buildTable asks twice per job on every rebuild.
JobManager::RemoteIcon JobManager::remoteIcon(const QString &remote)
{
    if (const auto it = _remoteIcons.constFind(remote); it != _remoteIcons.cend())
        return *it;
    RemoteIcon r;
    const RemoteItemPtr item = remote.isEmpty() ? RemoteItemPtr() : FetchRemoteList::instance().getRemoteItem(remote);
    r.found = bool(item);
    const QImage image = item ? item->getIconImage(kRemoteIconSize) : QImage();
    if (image.isNull()) {
        // The drive icon stands in both for a remote that wasn't found and for a found one without
        // an image. The two differ in found, which goes into jobIconLine and affects the icons
        // shown.
        r.icon = tarnIcon(u"local_drive"_s);
        r.tint = true;
    } else {
        r.icon = QIcon(QPixmap::fromImage(image));
    }
    // Remotes that weren't found are stored too, so they aren't looked up again on each rebuild.
    _remoteIcons.insert(remote, r);
    return r;
}

// Sets a single timer for the start of the next minute, which arms the next one when it fires. The
// clock is read anew each time, so a late call doesn't shift the ones after it.
void JobManager::armMinuteRefresh()
{
    const qint64 nowMs = Clock::get().nowMs();
    // At 59,250 ms into a minute this gives 750, and exactly on the minute a full 60,000, so the
    // delay is never 0. The second remainder keeps the result in range for a negative time: -1
    // gives 1.
    const qint64 untilNextMinute = 60'000 - ((nowMs % 60'000) + 60'000) % 60'000;
    Clock::get().callLater(Ms(untilNextMinute), this, [this] {
        _notifier->refreshNextRuns();
        armMinuteRefresh();
    });
}

// Fills the whole table anew from the state, batch jobs first and then the job rows. Nothing in
// the old items survives, so whatever has to last belongs in the state or in a member; the scroll
// position is saved and restored here.
void JobManager::buildTable()
{
    const AppLocalizations &l = AppLocalizations::of();
    const AppTheme &t = currentTheme();
    const JobManagerState &state = st();
    const int scroll = _table->verticalScrollBar() ? _table->verticalScrollBar()->value() : 0;
    _table->setUpdatesEnabled(false);
    _table->clearContents();
    // One row per entry of the two lists, which the loops below fill with a shared row counter.
    // Rows added to a loop must be counted here as well.
    _table->setRowCount(int(state.batchJobs.size() + state.rows.size()));
    const QBrush highlight(AppTheme::withAlpha(t.firstAccent(), 60));
    const qreal dpr = devicePixelRatioF();
    const QIcon historyIcon(tintedIcon(tarnIcon(u"restore"_s), QSize(18, 18), t.text, dpr));
    const QIcon expandedIcon(tintedIcon(tarnIcon(u"expand_more"_s), QSize(18, 18), t.text, dpr));
    const QIcon collapsedIcon(tintedIcon(tarnIcon(u"chevron_right"_s), QSize(18, 18), t.text, dpr));
    // Creates a cell, hands it to the table, which owns it from then on, and returns it for
    // further settings. Callers may replace the tooltip afterwards.
    auto put = [&](int row, int col, const QString &text, bool selected, Qt::Alignment align = Qt::AlignLeft) {
        auto *it = new QTableWidgetItem(text);
        it->setTextAlignment(align | Qt::AlignVCenter);
        // A text the column cuts short is whole in the tooltip.
        it->setToolTip(text);
        if (selected)
            it->setBackground(highlight);
        _table->setItem(row, col, it);
        return it;
    };
    int row = 0;
    for (const BatchJob &b : state.batchJobs) {
        // A batch job without an id never matches, as an empty optional isn't equal to a value.
        const bool sel = state.selectedBatchJobId && b.id() == *state.selectedBatchJobId;
        put(row, cExpander, QString(), sel);
        const BatchStepList steps = b.steps();
        const QString title = b.title().value_or(QString()).isEmpty() ? u"Untitled"_s : *b.title();
        auto *name = put(row, cName, title, sel);
        name->setToolTip(title);
        name->setData(kKindRole, 1);
        name->setData(kIdRole, b.id().value_or(-1));
        name->setData(kTitleWeightRole, int(QFont::Medium));
        name->setData(kScheduleIconRole, b.scheduleEnabled() == 1);
        name->setData(kIconLineRole, QVariantList{QVariant::fromValue(tarnIcon(u"batch"_s))});
        name->setData(kGlyphMaskRole, 0u);
        // Bit 0 marks the one icon of the line as tinted but not as a glyph, so it is drawn at the
        // larger size in the accent colour.
        name->setData(kTintMaskRole, 1u);
        name->setData(kSubTextRole, u"%1 steps"_s.arg(steps.steps.size()));
        put(row, cJobType, l.batchJob(), sel);
        QStringList names;
        // Each kind of step is named once, in order of first appearance: copy folder, sync and
        // copy folder again give "Copy Folder, Sync".
        for (const BatchStep &s : steps.steps)
            if (const QString n = stepTypeName(s.type()); !n.isEmpty() && !names.contains(n))
                names.append(n);
        put(row, cDetails, names.join(u", "_s), sel)->setToolTip(names.join(u", "_s));
        if (b.scheduleEnabled() == 1) {
            // Batch jobs share the map of next runs with the plain jobs and use the key -id - 1,
            // so that batch job 5 is found at -6 and doesn't collide with job 5.
            const auto next = state.nextRuns.value(-b.id().value_or(0) - 1);
            auto *it = put(row, cUpcoming, next ? next->toString(u"MM-dd HH:mm"_s) : l.scheduled(), sel);
            it->setForeground(t.firstAccent());
            it->setIcon(QIcon(tintedIcon(tarnIcon(u"restore"_s), QSize(14, 14), t.firstAccent(), devicePixelRatioF())));
            if (next)
                it->setToolTip(next->toString(u"yyyy-MM-dd HH:mm"_s));
        } else {
            put(row, cUpcoming, l.unscheduled(), sel);
        }
        put(row, cLast, shortStamp(b.lastExecution()), sel);
        put(row, cCreated, shortStamp(b.created()), sel, Qt::AlignHCenter);
        auto *h = put(row, cHistory, QString(), sel, Qt::AlignHCenter);
        h->setIcon(historyIcon);
        h->setToolTip(l.history());
        ++row;
    }
    for (const Job &j : state.rows) {
        // The flag is an optional string; a missing value or any text other than "true" makes the
        // row a top-level job.
        const bool child = j.isChildJob() == u"true"_s;
        // A child row is never shaded, and a selected batch job wins over a job id that is still
        // set, so the two kinds aren't highlighted together.
        const bool sel = !child && j.id() && *j.id() == state.selectedJobId && !state.selectedBatchJobId;
        auto *exp = put(row, cExpander, QString(), sel, Qt::AlignHCenter);
        if (!child && !childIds(j).isEmpty())
            exp->setIcon(state.expandedJobIds.contains(j.id().value_or(-1)) ? expandedIcon : collapsedIcon);
        const ScheduleFields sched = scheduleFields(j.configJson());
        const QString title = j.title().value_or(QString());
        auto *name = put(row, cName, title, sel);
        name->setToolTip(title);
        name->setData(kKindRole, 0);
        name->setData(kIdRole, j.id().value_or(-1));
        name->setData(kIndentRole, child ? 20 : 0);
        name->setData(kScheduleIconRole, sched.enabled);
        // A job whose custom flags stop every run says so before its next run.
        const QString flagRefusal = j.id() ? state.flagRefusals.value(*j.id()) : QString();
        // The error colour is adapted to the table's background; it is used for the small text
        // here and for the next-run cell further down.
        const QColor refusalColour = AppTheme::readableOn(t.error, _table->palette().color(QPalette::Base));
        if (!flagRefusal.isEmpty()) {
            name->setData(kSubTextRole, l.jobFlagsStopRuns());
            name->setData(kSubTextColourRole, refusalColour);
            name->setToolTip(title + u'\n' + l.jobFlagsStopRuns() + u'\n' + flagRefusal);
        }
        {
            // A job without a remote name asks for the empty name, which skips the lookup and
            // yields the tinted drive icon.
            const RemoteIcon src = remoteIcon(j.srcRemote().value_or(QString()));
            const RemoteIcon dst = remoteIcon(j.dstRemote().value_or(QString()));
            QVariantList icons;
            quint32 glyphMask = 0, tintMask = 0;
            for (JobIcon kind : jobIconLine(j.type().value_or(0), src.found, dst.found)) {
                // Taken before the icon is appended, so it equals that icon's position. A tinted
                // drive, an arrow and a remote with its own image give glyphMask 2 and tintMask 1.
                const int bit = int(icons.size());
                if (kind == JobIcon::source || kind == JobIcon::destination) {
                    const RemoteIcon &r = kind == JobIcon::source ? src : dst;
                    icons.append(QVariant::fromValue(r.icon));
                    if (r.tint)
                        tintMask |= 1u << bit;
                    continue;
                }
                glyphMask |= 1u << bit;
                icons.append(QVariant::fromValue(tarnIcon(jobIconGlyph(kind))));
            }
            name->setData(kIconLineRole, icons);
            name->setData(kGlyphMaskRole, glyphMask);
            name->setData(kTintMaskRole, tintMask);
        }
        put(row, cJobType, jobTypeLabel(j.type().value_or(0)), sel);
        const DetailsCell d = detailsCell(j);
        const QString arrow = d.twoWay ? u" \u21c4 "_s : u" \u2192 "_s;
        // One location only: no destination, not two-way, and a tooltip that says nothing beyond
        // the source. The arrow is then left out of the text and of the roles.
        const bool single = d.destination.isEmpty() && !d.twoWay && d.tooltip == d.source;
        auto *details = put(row, cDetails, single ? d.source : d.source + arrow + d.destination, sel);
        details->setToolTip(d.tooltip);
        // Set for single locations too, because the presence of this role is what makes the
        // delegate paint the cell as a details cell.
        details->setData(kDetailsSourceRole, d.source);
        if (!single) {
            details->setData(kDetailsDestinationRole, d.destination);
            details->setData(kDetailsArrowRole, d.twoWay ? u"compare"_s : u"arrow_forward"_s);
        }
        if (sched.enabled) {
            const auto next = state.nextRuns.value(j.id().value_or(-1));
            auto *it = put(row, cUpcoming, next ? next->toString(u"yyyy-MM-dd HH:mm"_s) : l.unscheduled(), sel);
            // The underline marks a cell that opens the schedule dialog. It depends on the same
            // enabled flag that the click handler tests, so it also appears when no next run was
            // found.
            QFont f = it->font();
            f.setUnderline(true);
            it->setFont(f);
        } else {
            put(row, cUpcoming, l.unscheduled(), sel);
        }
        if (!flagRefusal.isEmpty()) {
            // Both branches above have filled this cell, so the item exists. The warning is put
            // over either result, as refused flags matter with or without a schedule.
            QTableWidgetItem *upcoming = _table->item(row, cUpcoming);
            upcoming->setForeground(refusalColour);
            upcoming->setIcon(QIcon(tintedIcon(tarnIcon(u"warning"_s), QSize(14, 14), refusalColour, dpr)));
            upcoming->setToolTip(l.jobFlagsStopRuns() + u'\n' + flagRefusal);
        }
        put(row, cLast, shortStamp(j.lastExecution()), sel);
        put(row, cCreated, shortStamp(j.created()), sel, Qt::AlignHCenter);
        auto *h = put(row, cHistory, QString(), sel, Qt::AlignHCenter);
        h->setIcon(historyIcon);
        h->setToolTip(l.history());
        ++row;
    }
    _table->setUpdatesEnabled(true);
    // Restored after the rows are in place, since the scroll bar limits the value to its current
    // range; if the list became shorter it ends at the last row.
    _table->verticalScrollBar()->setValue(scroll);
    updateButtons();
}

// Selects the row's job through the notifier; the shading follows when the changed state rebuilds
// the table.
void JobManager::clickRow(int row)
{
    const QTableWidgetItem *it = _table->item(row, cName);
    if (!it)
        return;
    const qint64 id = it->data(kIdRole).toLongLong();
    if (it->data(kKindRole).toInt() == 1)
        _notifier->selectBatchJob(id);
    else
        _notifier->selectJob(id);
}

void JobManager::toggleJobExpansion(qint64 id)
{
    _notifier->toggleExpansion(id);
}

// Finds the running groups that belong to the selected job or to one of its child jobs. The result
// is empty without a selected job or when that job has no id.
QList<JobGroupInfoPtr> JobManager::runningRuns() const
{
    QList<JobGroupInfoPtr> out;
    const std::optional<Job> job = selectedJob();
    if (!job || !job->id())
        return out;
    QSet<qint64> check{*job->id()};
    for (qint64 id : childIds(*job))
        check.insert(id);
    const auto state = CoreStatsNotifier::instance().state();
    for (const JobStatsItemJobId &item : state->items) {
        // The entry's own group: rclones number their jobs alike.
        const JobGroupInfoPtr &g = item.group;
        // Several running items can share a group, which is listed once. With job 7 and children 8
        // and 9, groups started for any of the three ids are taken and others passed over.
        if (g && g->jobManagerJobId && check.contains(*g->jobManagerJobId) && !out.contains(g))
            out.append(g);
    }
    return out;
}

void JobManager::updateButtons()
{
    const AppLocalizations &l = AppLocalizations::of();
    // A selectedJobId of -1 means that no job is selected; batch jobs have their own optional id.
    const bool any = st().selectedJobId != -1 || st().selectedBatchJobId.has_value();
    for (const QString &n : {u"editJob"_s, u"duplicate"_s, u"delete"_s})
        if (auto *b = _buttons.value(n))
            b->setEnabledState(any);
    const std::optional<Job> job = selectedJob();
    const qint64 type = job ? job->type().value_or(0) : 0;
    // The same conditions as in openDryRun, which checks them again; change both together.
    if (auto *b = _buttons.value(u"dryRun"_s))
        b->setEnabledState(!st().selectedBatchJobId && job && type >= 3 && type <= 9);
    // Narrows the state the loop above gave this button: a selected job must also be of an
    // editable type, while a batch job can be edited whatever its steps.
    if (auto *b = _buttons.value(u"editJob"_s))
        b->setEnabledState(st().selectedBatchJobId.has_value() || (job && isEditableJobType(type)));
    if (auto *b = _buttons.value(u"run"_s)) {
        // The text changes while the job runs, but the button stays enabled: another click leads
        // to the question about a job already in progress. Batch jobs don't get the running text.
        const bool running = !st().selectedBatchJobId && !runningRuns().isEmpty();
        b->setText(running ? l.running() : l.run());
        b->setEnabledState(any);
    }
}

void JobManager::editSelected()
{
    managerEvent(u"click_edit_job"_s);
    if (st().selectedBatchJobId) {
        if (hooks().batchDesigner)
            hooks().batchDesigner(this, selectedBatchJob(), [this] { refreshJobs(); });
        return;
    }
    const std::optional<Job> job = selectedJob();
    if (!job || !isEditableJobType(job->type().value_or(0)))
        return;
    JobDialog::show(this, JobDialogMode::edit, jobDialogTypeOf(job->type().value_or(0)), *job, 0,
                    [this] { refreshJobs(); });
}

QCoro::Task<> JobManager::duplicateSelected()
{
    // The event is logged only when there is something to duplicate; the notifier is called in
    // either case.
    if (st().selectedBatchJobId || (selectedJob() && selectedJob()->id()))
        managerEvent(u"click_duplicate_job"_s);
    co_await _notifier->duplicateSelected();
}

// Asks before deleting and leaves the deletion to deleteSelected, which itself asks nothing.
QCoro::Task<> JobManager::askDelete()
{
    QPointer<JobManager> self(this);
    if (st().selectedJobId == -1 && !st().selectedBatchJobId)
        co_return;
    managerEvent(u"click_delete_job"_s);
    const AppLocalizations &l = AppLocalizations::of();
    QString title;
    if (st().selectedBatchJobId) {
        const auto b = selectedBatchJob();
        title = b && b->title() && !b->title()->isEmpty() ? *b->title() : u"Batch Job"_s;
    } else {
        title = selectedJob().value_or(Job()).title().value_or(QString());
    }
    QList<ButtonAction> choices{{l.cancel(), [] { closeTopDialog(false); }, true},
                                {l.delete_(), [] { closeTopDialog(true); }}};
    const QVariant answer = co_await showChoiceDialog(l.confirmDelete(), l.confirmDeleteThisJob(title), choices);
    // An empty answer converts to false, so a dialog that ends without a choice deletes nothing.
    if (self && answer.toBool())
        co_await deleteSelected();
}

QCoro::Task<> JobManager::deleteSelected()
{
    co_await _notifier->deleteSelected();
}

void JobManager::openDryRun()
{
    const std::optional<Job> job = selectedJob();
    if (st().selectedBatchJobId || !job || job->type().value_or(0) < 3 || job->type().value_or(0) > 9)
        return;
    managerEvent(u"click_dry_run_job"_s);
    startUserTask(this, u"Opening a dry run"_s, openDryRunFor(*job));
}

// Takes the job by value: the caller's copy is gone once this coroutine waits for the first time,
// and the job is still needed for the dialog.
QCoro::Task<> JobManager::openDryRunFor(Job job)
{
    QPointer<JobManager> self(this);
    // Without its extra destinations the preview would not be the run's: a
    // failed read fails the dry run (shown by the caller).
    const QList<Job> children = co_await JobManagerNotifier::storedChildren(job);
    if (self)
        JobDryRunDialog::show(self, job, children, self.data());
}

// Starts a run and reports on it. While the notifier's run() is under way it can raise a question
// in the state; showRunQuestion puts it to the user and answerRun brings the reply back.
QCoro::Task<> JobManager::handleRun(std::optional<Job> job, QList<JobGroupInfoPtr> running)
{
    QPointer<JobManager> self(this);
    if (!job)
        co_return;
    const bool started = co_await _notifier->run(*job, running, outcomeRef());
    if (!self)
        co_return;
    if (started)
        showJobStartedNotice(QPointer<QWidget>(this), *job);
    // Sent also when the run wasn't started, for instance after a cancelled question, but not when
    // there was no job or the manager has been closed.
    Q_EMIT runFinished();
}

void JobManager::showRunQuestion()
{
    const JobManagerState::RunQuestion question = st().runQuestion;
    if (question == JobManagerState::RunQuestion::none || _runPromptOpen)
        return;
    // Set before the task starts, so that a state change that arrives while the prompt is being
    // built doesn't open a second one.
    _runPromptOpen = true;
    startUserTask(this, u"Asking how to run a job"_s, askRunQuestion(question));
}

// Puts one of two prompts: proceed or cancel for a job already running, or a choice with and
// without resync for a bisync. If the manager is gone when the prompt closes, no answer is sent.
QCoro::Task<> JobManager::askRunQuestion(JobManagerState::RunQuestion question)
{
    QPointer<JobManager> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    using Answer = JobManagerNotifier::RunAnswer;
    Answer answer = Answer::cancel;
    if (question == JobManagerState::RunQuestion::alreadyRunning) {
        QList<ButtonAction> choices{{l.cancel(), [] { closeTopDialog(false); }, true},
                                    {l.proceed(), [] { closeTopDialog(true); }}};
        const QVariant choice = co_await showChoiceDialog(l.warning(), l.jobAlreadyProgress(), choices);
        answer = choice.toBool() ? Answer::proceed : Answer::cancel;
    } else {
        const QString message = question == JobManagerState::RunQuestion::resyncFailedBefore
                                    ? l.confirmRunBisyncJobWasFailedBefore()
                                    : l.confirmRunBisyncJobWithResyncItIsFirstRun();
        auto *content = new QWidget;
        auto *cl = new QVBoxLayout(content);
        cl->setContentsMargins(0, 0, 0, 0);
        auto *text = new QLabel(message);
        text->setObjectName(u"resyncMessage"_s);
        text->setWordWrap(true);
        cl->addWidget(text);
        auto *link = new QLabel(u"<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%3</a>"_s.arg(
            kResyncHelpUrl, currentTheme().firstAccent().name(), u"What is --resync option?"_s));
        link->setObjectName(u"resyncHelpLink"_s);
        link->setCursor(Qt::PointingHandCursor);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(link, &QLabel::linkActivated, link, [](const QString &url) {
            if (!QDesktopServices::openUrl(QUrl(url)))
                appLogError(u"Could not launch "_s + url);
        });
        cl->addWidget(link);
        auto *cancel = new CustomFilledButton(l.cancel(), [] { closeTopDialog(0); });
        auto *without = new CustomFilledButton(l.runWithoutResync(), [] { closeTopDialog(1); });
        auto *with = new CustomFilledButton(l.runWithResync(), [] { closeTopDialog(2); });
        // Enter cancels here, so a run with or without resync takes a deliberate choice.
        DialogHost::setDefaultButton(cancel);
        auto *prompt = new CustomDialog(CustomDialog::titleLabel(l.confirmRun()), content, {cancel, without, with},
                                        std::nullopt, window());
        prompt->setObjectName(u"resyncPrompt"_s);
        // The buttons close the prompt with 0 for cancel, 1 for without and 2 for with resync. A
        // prompt closed without a value converts to 0 and so counts as cancel.
        const int choice = (co_await DialogHost::show(prompt, true)).toInt();
        answer = choice == 2 ? Answer::withResync : choice == 1 ? Answer::withoutResync : Answer::cancel;
    }
    if (!self)
        co_return;
    // Cleared before the answer goes out, because the answer can move the run on to its next
    // question, which showRunQuestion would otherwise skip.
    _runPromptOpen = false;
    _notifier->answerRun(answer);
}

// The job comes by value because the click handler passes one that lies in the state's rows, and
// these may be replaced during the wait.
QCoro::Task<> JobManager::showJobHistory(Job job)
{
    QPointer<JobManager> self(this);
    managerEvent(u"click_job_history"_s);
    const QList<Job> group = co_await _notifier->historyGroup(job);
    if (!self || group.isEmpty())
        co_return;
    JobHistoryDlg::show(this, group, initialHistoryTab(group, job));
}

// Shows the job's schedule with its next three run times. A schedule whose fields are all empty
// opens nothing.
void JobManager::showScheduleDialog(const Job &job)
{
    const ScheduleFields f = scheduleFields(job.configJson());
    if (f.allEmpty())
        return;
    SchedulePreview preview;
    // Day of the week comes before day of the month here and in the list passed to
    // SchedulingDialog. All the fields are strings, so a swap would compile and give wrong times.
    preview.runTimes = getNextRunTimes(f.minutes, f.hours, f.daysOfWeek, f.daysOfMonth, f.months, 3);
    for (const QDateTime &t : std::as_const(preview.runTimes)) {
        // Years and months are represented by their first day and listed once each, in the order
        // of the runs. Runs on 30 and 31 December and 1 January give two years and two months.
        const QDate y(t.date().year(), 1, 1);
        const QDate m(t.date().year(), t.date().month(), 1);
        if (!preview.years.contains(y))
            preview.years.append(y);
        if (!preview.months.contains(m))
            preview.months.append(m);
    }
    preview.selectedMonth = _monthTab;
    preview.focusedDay = _focusedDay;
    QPointer<JobManager> self(this);
    // Copied for the callback, which can be called after this method has returned. It keeps the
    // chosen tab and month in the manager, so the next schedule dialog opens with them.
    const QList<QDate> months = preview.months;
    SchedulingDialog::show(this, {f.minutes, f.hours, f.daysOfWeek, f.daysOfMonth, f.months}, preview,
                           [self, months](int index) {
                               if (!self)
                                   return;
                               self->_monthTab = index;
                               // The remembered tab may not exist for a schedule with fewer
                               // months; the focused day then stays as it was.
                               if (index >= 0 && index < months.size())
                                   self->_focusedDay = months[index];
                           });
}

// Asks for a folder, then for a file name, and lets the notifier write the file. Without a folder
// it stops before the second dialog.
QCoro::Task<> JobManager::exportData()
{
    QPointer<JobManager> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    BrowseRemoteFolderArgs args;
    args.title = l.selectExportLocation();
    const FileItemPtr folder = co_await BrowseRemoteFolderDialog::show(this, args);
    if (!self || !folder)
        co_return;
    // The file name.
    auto *field = new QLineEdit;
    field->setObjectName(u"exportFileNameField"_s);
    field->setPlaceholderText(u".json will be appended automatically"_s);
    auto *box = new QWidget;
    auto *bl = new QVBoxLayout(box);
    bl->addWidget(new QLabel(l.fileName()));
    bl->addWidget(field);
    auto *cancel = new CustomFilledButton(l.cancel(), [] { closeTopDialog(); });
    // The text is read while the dialog is still open and travels as its result, so nothing below
    // has to touch the field after the dialog has closed.
    auto *ok = new CustomFilledButton(l.ok(), [field] { closeTopDialog(field->text().trimmed()); });
    DialogHost::setDefaultButton(ok);
    auto *dialog = new CustomDialog(CustomDialog::titleLabel(l.exportFileName()), box, {cancel, ok}, std::nullopt,
                                    window());
    dialog->setObjectName(u"exportFileNameDialog"_s);
    field->setFocus();
    const QVariant typed = co_await DialogHost::show(dialog, false);
    if (!self)
        co_return;
    // Failures are shown through the workflow's errors.
    const QString name = co_await _notifier->exportJobs(folder, typed.toString(), QPointer<QObject>(this));
    // The success message depends on the name that exportJobs returns, not on the typed one; an
    // empty result shows no message.
    if (self && !name.isEmpty())
        showAlertDialog(l.close(), l.jobExportSuccessMsg(name, folder->Path, folder->Remote.value_or(QString())), this,
                        l.success());
}

QCoro::Task<> JobManager::importData()
{
    QPointer<JobManager> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    BrowseRemoteFolderArgs args;
    args.title = l.selectFileToImport();
    args.selectFile = true;
    args.fileExtension = u".json"_s;
    const FileItemPtr file = co_await BrowseRemoteFolderDialog::show(this, args);
    if (!self || !file)
        co_return;
    // The workflow asks for the confirmation through its state
    // (showImportQuestion) and shows its failures through its errors.
    const bool imported = co_await _notifier->importJobs(file, QPointer<QObject>(this));
    if (!self || !imported)
        co_return;
    const QString filePath = file->Path;
    // Splits the path for the message: "backup/list.json" gives the file "list.json" and the
    // folder "backup", and a path without a slash is all file name with an empty folder.
    const qsizetype slash = filePath.lastIndexOf(u'/');
    const QString fileName = slash < 0 ? filePath : filePath.mid(slash + 1);
    const QString folderPath = slash < 0 ? QString() : filePath.left(slash);
    showAlertDialog(l.close(), l.jobImportSuccessMsg(fileName, folderPath, file->Remote.value_or(QString())), this,
                    l.success());
}

// The counterpart of showRunQuestion for imports, with a flag of its own, so a run question and an
// import question don't block each other.
void JobManager::showImportQuestion()
{
    if (!st().importQuestion || _importPromptOpen)
        return;
    _importPromptOpen = true;
    startUserTask(this, u"Asking whether to import jobs"_s, askImportQuestion(*st().importQuestion));
}

// Works on its own copy of the preview, as the state it came from may change while the dialog is
// open.
QCoro::Task<> JobManager::askImportQuestion(ImportPreview preview)
{
    QPointer<JobManager> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    auto *cancel = new CustomFilledButton(l.cancel(), [] { closeTopDialog(false); });
    auto *go = new CustomFilledButton(l.import(), [] { closeTopDialog(true); });
    go->setObjectName(u"confirmImport"_s);
    DialogHost::setDefaultButton(go);
    auto *confirm = new CustomDialog(CustomDialog::titleLabel(l.import()), importSummaryView(preview), {cancel, go},
                                     std::nullopt, window());
    confirm->setObjectName(u"importSummaryDialog"_s);
    const QVariant answer = co_await DialogHost::show(confirm, false);
    if (!self)
        co_return;
    // As with the run question, the flag is cleared first so that a change set off by the answer
    // finds no prompt marked as open. An empty answer counts as a refusal.
    _importPromptOpen = false;
    _notifier->answerImport(answer.toBool());
}
