#include "util/listing_worker.h"

#include <QCoreApplication>
#include <QThreadPool>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

void returnBigBuffersWhenFreed()
{
#ifdef __GLIBC__
    // A big listing passes buffers of megabytes (the reply's pieces, the
    // joined reply, the list of entries). The C library maps buffers of
    // 128 KB and more on their own and unmaps them when they are freed, but
    // by default it raises that size to the largest such buffer freed so
    // far: from then on the next listing's buffers are carved from the heaps
    // of the threads that make them and stay there after they are freed,
    // tens of megabytes more or less from one run to the next. A size set
    // here stays put.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
