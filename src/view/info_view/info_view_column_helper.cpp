/*
 * Supplies the column lists of the log and transfer tables and puts the theme's colours on a table
 * tab. Titles and colours are read at the time of the call and not followed afterwards, so a
 * change of language or theme needs another call.
 */
#include "view/info_view/info_view_column_helper.h"

#include "l10n/localization_scope.h"
#include "view/theme/app_theme.h"

#include <QLabel>
#include <QTableView>

QList<InfoViewColumn> InfoViewColumnHelper::initLogColumns()
{
    const AppLocalizations &t = AppLocalizations::of();
    const Qt::Alignment centred = Qt::AlignCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // Filled by position: title, width, sortable, header alignment, cell alignment. Only the time
    // column sorts, and the details take the width the others leave.
    return {
        {t.time(), 220, true, centred, left},
        {t.eventType(), InfoViewColumn::kDefaultWidth, false, centred, centred},
        {t.jobType(), 120, false, centred, centred},
        {t.message(), 350, false, centred, centred},
        {t.details(), InfoViewColumn::kStretch, false, centred, left},
    };
}

QList<InfoViewColumn> InfoViewColumnHelper::initTransferColumns()
{
    const AppLocalizations &t = AppLocalizations::of();
    const Qt::Alignment centred = Qt::AlignCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // No column stretches: the widths add up to 1292 pixels. The two without a title are the
    // expand and cancel columns.
    return {
        {QString(), 50, false, centred, centred},
        {t.job(), 170, false, centred, left},
        {t.source(), 210, false, centred, left},
        {t.destination(), 210, false, centred, left},
        {t.status(), 162, false, centred, centred},
        {t.progress(), 150, false, centred, left},
        {t.percentage(), 100, false, centred, centred},
        {t.timeLeft(), 80, false, centred, centred},
        {t.speed(), 90, false, centred, right},
        {QString(), 70, false, centred, centred},
    };
}

void InfoViewColumnHelper::applyTabColours(QLabel *empty, QTableView *table)
{
    const AppTheme &theme = currentTheme();
    QPalette p = empty->palette();
    p.setColor(QPalette::Window, theme.surface);
    p.setColor(QPalette::WindowText, theme.onSurface);
    empty->setPalette(p);
    // Works on a copy, so colour roles not set here keep their values and the table changes only
    // at setPalette.
    QPalette tp = table->palette();
    tp.setColor(QPalette::Base, theme.surface);
    tp.setColor(QPalette::Text, theme.text);
    table->setPalette(tp);
}
