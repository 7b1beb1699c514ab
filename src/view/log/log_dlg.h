#pragma once

#include "util/dprint.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// The Application Log dialog: the entries of this window process's log with
// level, time and message, in dark colours, with filtering, reversed order,
// copying (one entry, the filtered ones, all), expanding, clearing and saving
// to a file.
class LogViewDialog : public QDialog {
    Q_OBJECT
public:
    // `embedded`: the log view alone, filling a page (no size of its own, no
    // close button).
    explicit LogViewDialog(LogStore &store, QWidget *parent = nullptr, bool embedded = false);

    // The log view's own size, and the size it gets on a screen whose free
    // area is `available` when the rest of the dialog (tools, button, window
    // frame) takes `chrome`: the full size where it fits, else as much as fits.
    static constexpr QSize kLogViewSize{800, 800};
    static QSize logViewSize(const QSize &available, const QSize &chrome);

    // The entries shown, in their current order and filter.
    QList<LogEntry> visibleEntries() const;
    void setFilterText(const QString &text);
    // -1 for every level, else a LogLevel.
    void setLevelFilter(int level);
    void setReversed(bool reversed);
    void setExpanded(bool expanded);
    // The text that copying gives.
    static QString entryText(const LogEntry &e);
    QString filteredText() const;
    QString allText() const;
    void clearHistory();
    bool saveTo(const QString &path) const;
    QListWidget *list() const { return _list; }

private:
    void fitToScreen();
    void rebuild();
    bool matches(const LogEntry &e) const;
    void addItem(const LogEntry &e, bool atTop);

    LogStore &_store;
    QListWidget *_list;
    QLineEdit *_filter;
    QComboBox *_level;
    bool _reversed = false;
    bool _expanded = false;
};

// Opens the Application Log dialog over `context`.
void openLogView(QWidget *context);
