/*
 * Builds the job details dialog from data the caller has already loaded, and opens it without
 * waiting for an answer. With a group, a scrolling body holds a grid of label and value rows and,
 * if there are transferred files, a table below it; without one, a single message takes its place.
 * Texts and error marks come ready from JobGroupDetails, so the code here decides on layout, sizes
 * and colours. The theme's error colour is read while building, so an open dialog keeps the one it
 * started with.
 */
#include "view/main/job_group_info_dialog.h"

#include "controller/shell/job_group_details.h"
#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QPointer>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>

namespace {
QLabel *detailsLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *l = new QLabel(text, parent);
    // Error texts and paths may contain characters that look like markup; plain text format shows
    // them as they are instead of letting QLabel guess rich text.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QTableWidget *filesTable(const QList<JobGroupDetails::FileRow> &rows)
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *table = new QTableWidget(int(rows.size()), 4);
    table->setObjectName(QStringLiteral("transferredItemsTable"));
    table->setHorizontalHeaderLabels({t.name(), t.size(), t.startedAt(), t.completedAt()});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The height is fixed because the table sits in a scrolling body: longer lists scroll inside
    // the table instead of stretching the dialog.
    table->setFixedHeight(300);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setTextElideMode(Qt::ElideRight);
    const QColor red = currentTheme().error;
    for (int r = 0; r < rows.size(); ++r) {
        const JobGroupDetails::FileRow &row = rows.at(r);
        auto *name = new QTableWidgetItem(row.name);
        name->setToolTip(row.tooltip);
        if (row.hasError)
            name->setForeground(red);
        table->setItem(r, 0, name);
        table->setItem(r, 1, new QTableWidgetItem(row.size));
        table->setItem(r, 2, new QTableWidgetItem(row.startedAt));
        table->setItem(r, 3, new QTableWidgetItem(row.completedAt));
    }
    // Relative widths 3, 1, 2, 2 of the table's width.
    const int total = 600;
    // In pixels these are 225, 75, 150 and 150, which add up to 600. They are starting widths and
    // don't follow the table's real width.
    const int widths[] = {total * 3 / 8, total / 8, total * 2 / 8, total * 2 / 8};
    for (int c = 0; c < 4; ++c)
        table->horizontalHeader()->resizeSection(c, widths[c]);
    return table;
}
} // namespace

QDialog *showJobGroupInfoDialog(QWidget *context, const std::optional<DbJobGroupInfo> &group,
                                const std::optional<QList<DbTransferredItem>> &files)
{
    const AppLocalizations &t = AppLocalizations::of();
    // The host may still be null; the dialog then has no parent and its width is worked out from
    // 900.
    QWidget *host = context ? context : MainPageContext::get();
    QWidget *content = nullptr;
    if (!group) {
        content = detailsLabel(t.jobGroupInformationNotFound());
    } else {
        auto *body = new QWidget;
        auto *l = new QVBoxLayout(body);
        auto *heading = detailsLabel(t.jobGroupInformation(), body);
        QFont f = heading->font();
        f.setBold(true);
        // The enlarged bold font is used again for the heading of the files table, so both
        // headings match.
        f.setPointSizeF(f.pointSizeF() * 1.15);
        heading->setFont(f);
        l->addWidget(heading);
        auto *grid = new QGridLayout;
        int r = 0;
        for (const JobGroupDetails::Row &row : JobGroupDetails::infoRows(*group)) {
            auto *label = detailsLabel(row.label + QStringLiteral(": "), body);
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            auto *value = detailsLabel(row.value, body);
            // Rows are named detail_0, detail_1 and so on in the order of infoRows(), so a value
            // can be found by its position.
            value->setObjectName(QStringLiteral("detail_") + QString::number(r));
            if (row.isError)
                value->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().error.name()));
            grid->addWidget(label, r, 0, Qt::AlignTop);
            grid->addWidget(value, r, 1);
            ++r;
        }
        grid->setColumnStretch(1, 1);
        l->addLayout(grid);
        // A missing list and an empty one are treated alike: no heading and no table.
        if (files && !files->isEmpty()) {
            auto *filesHeading = detailsLabel(
                QStringLiteral("%1 (%2)").arg(t.transferredItems()).arg(files->size()), body);
            filesHeading->setObjectName(QStringLiteral("transferredItemsHeading"));
            filesHeading->setFont(f);
            l->addWidget(filesHeading);
            l->addWidget(filesTable(JobGroupDetails::fileRows(*files)));
        }
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(body);
        const int windowWidth = host ? host->window()->width() : 900;
        // Takes 70 % of the window within 400 to 650: a window of 900 gives 630, one of 500 gives
        // 350 and so 400, one of 1200 gives 840 and so 650.
        scroll->setFixedWidth(std::clamp(int(windowWidth * 0.7), 400, 650));
        // Short content gets its own height and 8 pixels more; from 560 on the body scrolls.
        scroll->setMinimumHeight(std::min(560, body->sizeHint().height() + 8));
        content = scroll;
    }
    // The button has to exist before the dialog that takes it, so its click handler shares this
    // holder, which is filled once the dialog is made. The QPointer turns null when the dialog is
    // deleted, and a click then does nothing.
    auto holder = std::make_shared<QPointer<QDialog>>();
    auto *close = new CustomFilledButton(t.close(), [holder] {
        if (*holder)
            DialogHost::closeDialog(*holder);
    });
    close->setObjectName(QStringLiteral("closeJobDetails"));
    auto *d = new CustomDialog(CustomDialog::titleLabel(t.jobDetails()), content, {close}, std::nullopt,
                               host ? host->window() : nullptr);
    d->setObjectName(QStringLiteral("jobGroupInfoDialog"));
    *holder = d;
    DialogHost::open(d, true);
    return d;
}
