/*
 * Keeps a running file total and signals the new value after an addition or a reset.
 */
#include "controller/compare/compare_retrieving_notifier.h"

CompareRetrievingNotifier &CompareRetrievingNotifier::instance()
{
    static CompareRetrievingNotifier n;
    return n;
}

void CompareRetrievingNotifier::addFileCount(qint64 n)
{
    _total += n;
    Q_EMIT changed(_total);
}

void CompareRetrievingNotifier::clearValue()
{
    _total = 0;
    Q_EMIT changed(_total);
}
