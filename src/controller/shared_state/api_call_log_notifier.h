#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

// The outcome of one operation-log row.
enum class OperationStatus { success, failed, exception };

// "success", "failed", "exception".
QString operationStatusName(OperationStatus status);

// One row of the operation log: a user-visible rc call and how it ended.
struct APICallLog {
    QDateTime time;
    QString level; // "INFO" or "ERROR"
    QString jobGroupType; // the operation's name
    OperationStatus status = OperationStatus::success;
    QString message;
};

// The log's state: its rows, newest first. Replaced as a whole on every change.
struct APICallLogState {
    QList<APICallLog> logs;
};

// Holds the operation log of this window process and tells its observers
// about every change (apiCallLogProvider).
class APICallLogNotifier : public QObject {
    Q_OBJECT
public:
    static APICallLogNotifier &instance();

    std::shared_ptr<const APICallLogState> state() const { return _state; }
    // Puts `row` first, before the rows already there.
    void addLog(const APICallLog &row);
    void clearLogs();

Q_SIGNALS:
    void stateChanged();

private:
    std::shared_ptr<const APICallLogState> _state = std::make_shared<APICallLogState>();
};

// The main page's handle that code outside any screen uses (the operation
// log of a failed listing, the too-many-open-files dialog). Unset until the
// main page exists; the page sets it.
class GlobalWidgetRef {
public:
    static QObject *get();
    static void set(QObject *ref);
};

// The network-error dialog, at most one at a time and only while the user
// has not turned it off. The view layer fills `openHook` with the dialog and
// calls closed() when it closes; the settings layer fills `enabledHook` with
// the setting showNetworkErrorDialog (default on).
class NetworkErrorDialog {
public:
    using OpenHook = std::function<void(QObject *ref, const QString &title, const QString &message)>;
    static OpenHook &openHook();
    static std::function<bool()> &enabledHook();

    // Opens the dialog unless the setting is off or one is open already.
    // Returns whether it asked for one. Without a title it is the
    // localised "Network Error".
    static bool show(QObject *ref, const QString &message, const QString &title = QString());
    static bool isShowing();
    // The dialog closed (in any way): the next request may open one.
    static void closed();
};

// The "Too many open files" dialog: only once the main page exists and one at
// a time. The view layer fills `openHook` and calls closed() when it closes.
class TooManyOpenFilesDialog {
public:
    static std::function<void(QObject *ref)> &openHook();
    static bool show();
    static bool isShowing();
    static void closed();
};

// Writes one operation-log row for the caller identified by `ref` and, when
// `showErrorDialog` is set and the call failed, asks for the network-error
// dialog. Nothing happens when `ref` is null.
void addAPICallLog(QObject *ref, const QString &level, const QString &operation, OperationStatus status,
                   const QString &message, bool showErrorDialog = false);

// The dialog text for a failed call.
QString apiCallErrorText(const QString &message, const QString &operation, OperationStatus status);
