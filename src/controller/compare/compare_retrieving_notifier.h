#pragma once

#include <QObject>

// The number of files rclone reported for both sides of the current
// comparison (its size queries run beside the listing). One per process.
class CompareRetrievingNotifier : public QObject {
    Q_OBJECT
public:
    static CompareRetrievingNotifier &instance();

    qint64 state() const { return _total; }
    void addFileCount(qint64 n);
    void clearValue();

Q_SIGNALS:
    void changed(qint64 total);

private:
    CompareRetrievingNotifier() = default;
    qint64 _total = 0;
};
