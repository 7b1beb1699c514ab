/*
 * Holds the process's single alert, replaces it outright and signals after each write, even when
 * the text is identical.
 */
#include "controller/shared_state/alert_notifier.h"

AlertNotifier &AlertNotifier::instance()
{
    static AlertNotifier *n = new AlertNotifier();
    return *n;
}

void AlertNotifier::showAlert(const QString &message)
{
    _state = AlertState{message, true};
    Q_EMIT changed();
}

void AlertNotifier::clearAlert()
{
    _state = AlertState{};
    Q_EMIT changed();
}
