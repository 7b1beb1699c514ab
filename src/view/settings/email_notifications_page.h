#pragma once

#include "controller/shared_state/settings_controller.h"
#include "view/settings/notifications_page.h"
#include "view/settings/settings_common.h"

#include <qcoro6/qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class TitledBorderContainer;

// The completion e-mail settings: the switch, the service (own SMTP server
// or the relay), the SMTP fields, the recipients, the size threshold and the
// test e-mail. Every edit is stored at once; the page follows the settings.
// The relay can be chosen only while its address is configured.
class EmailNotifications : public NotificationsPage {
    Q_OBJECT
public:
    explicit EmailNotifications(QWidget *parent = nullptr);

    QRadioButton *ownSmtpChoice() const { return _ownSmtp; }
    QRadioButton *relayChoice() const { return _relay; }
    QWidget *smtpBlock() const { return _smtpBlock; }
    QLineEdit *hostField() const { return _host; }
    QLineEdit *portField() const { return _port; }
    QLineEdit *usernameField() const { return _username; }
    QLineEdit *fromField() const { return _from; }
    QLineEdit *passwordField() const { return _password; }
    QToolButton *passwordToggle() const { return _eye; }
    QLineEdit *recipientField() const { return _recipient; }
    QToolButton *addRecipientButton() const { return _add; }
    // The chips' texts, in order.
    QStringList recipientChips() const;
    // Removes a recipient as its chip's delete mark does.
    void removeRecipient(const QString &address);
    QLineEdit *thresholdField() const { return _threshold; }
    QComboBox *unitField() const { return _unit; }

    static bool _hasRequiredEmailSettings(const SettingsState &s);
    QCoro::Task<> _handleSendTestEmail();

private:
    void _syncControllers(const SettingsState &s);
    // The relay sends nothing without an address: its choice is then off,
    // with a tooltip that says why.
    void _syncRelayChoice(const SettingsState &s);
    void _addRecipient();
    void _rebuildChips(const QStringList &recipients);

    QLabel *_serviceCaption;
    QRadioButton *_ownSmtp;
    QRadioButton *_relay;
    QLabel *_ownSmtpSubtitle;
    QLabel *_relaySubtitle;
    TitledBorderContainer *_smtpBlock;
    QLabel *_hostLabel, *_portLabel, *_usernameLabel, *_fromLabel, *_passwordLabel, *_recipientLabel,
        *_recipientHelper, *_thresholdLabel, *_thresholdHelper, *_disclaimer;
    QLineEdit *_host, *_port, *_username, *_from, *_password, *_recipient, *_threshold;
    QToolButton *_eye;
    QToolButton *_add;
    QWidget *_chips;
    QComboBox *_unit;
    bool _passwordVisible = false;
    QStringList _shownChips;
};
