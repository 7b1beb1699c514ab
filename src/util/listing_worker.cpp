#include "util/listing_worker.h"

#include <QCoreApplication>
#include <QThreadPool>

QThreadPool &listingWorker()
{
    // Ends with the application (it waits for work under way).
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}
