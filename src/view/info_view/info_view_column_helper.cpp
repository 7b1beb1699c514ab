#include "view/info_view/info_view_column_helper.h"

#include "l10n/localization_scope.h"

QList<InfoViewColumn> InfoViewColumnHelper::initLogColumns()
{
    const AppLocalizations &t = AppLocalizations::of();
    const Qt::Alignment centred = Qt::AlignCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    return {
        {t.time(), 220, true, centred, left},
        {t.eventType(), InfoViewColumn::kDefaultWidth, false, centred, centred},
        {t.jobType(), 120, false, centred, centred},
        {t.message(), 350, false, centred, centred},
        {t.details(), InfoViewColumn::kStretch, false, centred, left},
    };
}
