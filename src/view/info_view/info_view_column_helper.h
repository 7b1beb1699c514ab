#pragma once

#include <QList>
#include <QString>
#include <Qt>

class QLabel;
class QTableView;

// One column of an info-panel table.
struct InfoViewColumn {
    QString title;
    // Width in pixels; kDefaultWidth for the table's default, kStretch to
    // take the remaining width.
    int width = kDefaultWidth;
    bool sortable = false;
    Qt::Alignment headerAlignment = Qt::AlignCenter;
    Qt::Alignment cellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

    static constexpr int kDefaultWidth = -1;
    static constexpr int kStretch = 0;
};

class InfoViewColumnHelper {
public:
    // Time, Event Type, Job Type, Message, Details (localised titles).
    static QList<InfoViewColumn> initLogColumns();
    // The transfer table's ten columns: expand, Job, Source, Destination,
    // Status, Progress, Percentage, Time left, Speed, cancel. None sorts.
    static QList<InfoViewColumn> initTransferColumns();
    // The theme's colours on a table tab's empty face and its table.
    static void applyTabColours(QLabel *empty, QTableView *table);
};
