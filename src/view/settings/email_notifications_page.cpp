/*
 * Builds the page for the completion e-mails and keeps it in step with the settings. An edit goes
 * straight to SettingsController, whose stateChanged signal comes back to _syncControllers, which
 * writes the stored values into the controls. The handlers listen to signals that report a user's
 * action, or are blocked during the sync, so a refresh is not stored again as an edit. The page
 * itself remembers little more than whether the password is readable and which chips were drawn
 * last. The test e-mail is sent by a coroutine that has to check, after its wait, whether the page
 * still exists.
 */
#include "view/settings/email_notifications_page.h"

#include "controller/messaging/email_service.h"
#include "util/clock.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/settings/settings_common.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>

namespace {

// Lays its items out in rows, wrapping at the right edge.
class ChipFlowLayout : public QLayout {
public:
    // Passing the parent to QLayout installs the layout on it. The margins have to stay zero,
    // since place and minimumSize do not count them.
    explicit ChipFlowLayout(QWidget *parent, int spacing) : QLayout(parent), _gap(spacing) { setContentsMargins(0, 0, 0, 0); }
    // QLayout leaves deleting the items to its subclass. Deleting an item does not delete the chip
    // inside it, which belongs to its parent widget.
    ~ChipFlowLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    // An index out of range gives null, as QLayout requires of code that walks the items until
    // none is left.
    QLayoutItem *itemAt(int i) const override { return _items.value(i); }
    // QList::takeAt needs a valid index, so the range is tested first. The loops that empty the
    // layout end on the null that index 0 of an empty list gives.
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same placement as setGeometry without moving anything, so the height asked for
    // agrees with the rows laid out later at that width.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The size of the widest and the tallest item, enough for one item in a row. The height for
    // several rows comes from heightForWidth.
    QSize minimumSize() const override
    {
        QSize s;
        for (QLayoutItem *item : _items)
            s = s.expandedTo(item->minimumSize());
        return s;
    }

private:
    // Walks the items once, placing them if apply is set, and returns the height used. With width
    // 100, gap 8 and three items of 40 by 20, the first goes to x 0 and the second to 48, ending
    // at 88. The third would end at 136, so it starts a row at y 28 and the result is 48. Without
    // items the result is 0.
    int place(const QRect &rect, bool apply) const
    {
        int x = rect.x(), y = rect.y(), line = 0;
        for (QLayoutItem *item : _items) {
            const QSize hint = item->sizeHint();
            // QRect::right() is x + width - 1, hence the + 1. The test of line stops a wrap before
            // anything stands in the row, so an item wider than the layout does not leave an empty
            // row above it.
            if (x + hint.width() > rect.right() + 1 && line > 0) {
                x = rect.x();
                y += line + _gap;
                line = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + _gap;
            line = std::max(line, hint.height());
        }
        return y + line - rect.y();
    }
    QList<QLayoutItem *> _items;
    int _gap;
};

// Text that is empty, or too large for an int, gives 0. The digit validators let both through, so
// "587" becomes 587 while "" and "99999999999" become 0.
int numberOf(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

// The widget is returned without a parent; it gets one, and with it an owner, when the caller adds
// it to a layout that is installed on a widget.
QWidget *labelled(QLabel *label, QWidget *field)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(label);
    l->addWidget(field);
    return w;
}

const QColor kSuccessGreen(0x2e, 0x7d, 0x32);
constexpr Ms kNoticeTime{4000};

} // namespace

// The base class gets the stored switch value and the function that stores a new one. The controls
// are created with empty texts, which the function given to texts() fills in, and their values
// come from _syncControllers at the end.
EmailNotifications::EmailNotifications(QWidget *parent)
    : NotificationsPage(SettingsController::instance().state()->notifyJobCompletion,
                        [](bool v) { SettingsController::instance().updateNotifyJobCompletion(v); },
                        {.rowGap = 8, .bodyMargins = {}, .bodyGap = 12}, parent)
{
    using namespace SettingsCommon;
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();
    QVBoxLayout *bl = bodyLayout();

    // The service choice.
    _serviceCaption = fieldTitle(QString());
    bl->addWidget(_serviceCaption);
    auto *choices = new QHBoxLayout;
    choices->setSpacing(12);
    // Takes the pointers by reference because it creates the widgets and fills in the page's
    // members. The two buttons get different parents, which puts them outside Qt's automatic
    // exclusivity among siblings; _syncControllers clears the other one after the new type is
    // stored.
    const auto choice = [choices](QRadioButton *&button, QLabel *&subtitle, EmailServiceType type) {
        auto *box = new QWidget;
        auto *cl = new QVBoxLayout(box);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(2);
        button = new QRadioButton;
        subtitle = captionLabel(QString());
        subtitle->setContentsMargins(24, 0, 0, 0);
        cl->addWidget(button);
        cl->addWidget(subtitle);
        cl->addStretch(1);
        choices->addWidget(box, 1);
        // toggled also fires when a button goes off. Without the test on the new value, the button
        // being cleared would store its own type.
        QObject::connect(button, &QRadioButton::toggled, box, [type](bool on) {
            if (on)
                SettingsController::instance().updateEmailServiceType(type);
        });
    };
    choice(_ownSmtp, _ownSmtpSubtitle, EmailServiceType::ownSmtp);
    choice(_relay, _relaySubtitle, EmailServiceType::tarnvaleRelay);
    bl->addLayout(choices);

    // The SMTP block.
    auto *smtp = new QWidget;
    auto *sl = new QVBoxLayout(smtp);
    sl->setContentsMargins(12, 16, 12, 12);
    sl->setSpacing(12);
    const auto lineEdit = [](const char *name) {
        auto *e = new QLineEdit;
        e->setObjectName(QLatin1String(name));
        return e;
    };
    _host = lineEdit("smtpHostField");
    _port = lineEdit("smtpPortField");
    // Accepts digits or nothing, so the field can be emptied while typing. The validator is a
    // child of the field and is deleted with it.
    _port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), _port));
    _port->setInputMethodHints(Qt::ImhDigitsOnly);
    _port->setFixedWidth(120);
    _username = lineEdit("smtpUsernameField");
    _from = lineEdit("smtpFromAddressField");
    _password = lineEdit("smtpPasswordField");
    _password->setEchoMode(QLineEdit::Password);
    _eye = new QToolButton;
    _eye->setObjectName(QStringLiteral("smtpPasswordVisibility"));
    _eye->setCursor(Qt::PointingHandCursor);
    _eye->setAutoRaise(true);
    // The eye button lies inside the field, in a layout set on the line edit itself. The right
    // margin keeps a long password from running under it.
    _password->setTextMargins(0, 0, 28, 0);
    auto *eyeRow = new QHBoxLayout(_password);
    eyeRow->setContentsMargins(0, 0, 4, 0);
    eyeRow->addStretch(1);
    eyeRow->addWidget(_eye);
    _hostLabel = fieldTitle(QString());
    _portLabel = fieldTitle(QString());
    _usernameLabel = fieldTitle(QString());
    _fromLabel = fieldTitle(QString());
    _passwordLabel = fieldTitle(QString());
    auto *hostPort = new QHBoxLayout;
    hostPort->setSpacing(12);
    hostPort->addWidget(labelled(_hostLabel, _host), 1);
    hostPort->addWidget(labelled(_portLabel, _port), 0);
    sl->addLayout(hostPort);
    sl->addWidget(labelled(_usernameLabel, _username));
    sl->addWidget(labelled(_fromLabel, _from));
    sl->addWidget(labelled(_passwordLabel, _password));
    _smtpBlock = titledBorderContainer(QString(), smtp);
    bl->addWidget(_smtpBlock);

    // textEdited fires for typing and not for setText, so the values _syncControllers writes into
    // these fields are not sent back to the settings.
    connect(_host, &QLineEdit::textEdited, this, [](const QString &t) { SettingsController::instance().updateSmtpHost(t); });
    connect(_port, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateSmtpPort(numberOf(t)); });
    connect(_username, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateSmtpUsername(t); });
    connect(_from, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateSmtpFromAddress(t); });
    connect(_password, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateSmtpPassword(t); });
    // Derives the echo mode and the sign on the button from _passwordVisible, so the two cannot
    // disagree. The click handler keeps a copy of this function, and the call below it sets the
    // first state.
    const auto paintEye = [this]() {
        _password->setEchoMode(_passwordVisible ? QLineEdit::Normal : QLineEdit::Password);
        _eye->setText(_passwordVisible ? QStringLiteral("👁") : QStringLiteral("⊘"));
    };
    connect(_eye, &QToolButton::clicked, this, [this, paintEye]() {
        _passwordVisible = !_passwordVisible;
        paintEye();
    });
    paintEye();

    // The recipients.
    _recipientLabel = fieldTitle(QString());
    _recipient = lineEdit("recipientField");
    _add = new QToolButton;
    _add->setObjectName(QStringLiteral("addRecipient"));
    _add->setText(QStringLiteral("+"));
    _add->setCursor(Qt::PointingHandCursor);
    auto *recipientRow = new QHBoxLayout;
    recipientRow->setSpacing(6);
    recipientRow->addWidget(_recipient, 1);
    recipientRow->addWidget(_add);
    auto *recipientBox = new QWidget;
    auto *rl = new QVBoxLayout(recipientBox);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(6);
    rl->addWidget(_recipientLabel);
    rl->addLayout(recipientRow);
    _chips = new QWidget;
    // The layout needs no variable: its constructor installs it on _chips, which then owns it.
    // _rebuildChips fetches it from there.
    new ChipFlowLayout(_chips, 8);
    rl->addWidget(_chips);
    _recipientHelper = captionLabel(QString());
    rl->addWidget(_recipientHelper);
    bl->addWidget(recipientBox);
    connect(_add, &QToolButton::clicked, this, [this]() { _addRecipient(); });
    connect(_recipient, &QLineEdit::returnPressed, this, [this]() { _addRecipient(); });
    DialogHost::keepEnterInField(_recipient);

    // The size threshold.
    _thresholdLabel = fieldTitle(QString());
    _threshold = lineEdit("thresholdField");
    _threshold->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), _threshold));
    _threshold->setInputMethodHints(Qt::ImhDigitsOnly);
    _unit = new QComboBox;
    _unit->setObjectName(QStringLiteral("thresholdUnit"));
    _unit->setFixedWidth(80);
    // Each entry carries its enum value as data, so storing and syncing go by the unit and do not
    // depend on the order of the entries.
    for (NotificationSizeUnit u : {NotificationSizeUnit::megabytes, NotificationSizeUnit::gigabytes})
        _unit->addItem(notificationSizeUnitLabel(u), static_cast<int>(u));
    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(12);
    sizeRow->addWidget(_threshold, 1);
    sizeRow->addWidget(_unit, 0);
    auto *sizeBox = new QWidget;
    auto *zl = new QVBoxLayout(sizeBox);
    zl->setContentsMargins(0, 0, 0, 0);
    zl->setSpacing(4);
    zl->addWidget(_thresholdLabel);
    zl->addLayout(sizeRow);
    _thresholdHelper = captionLabel(QString());
    zl->addWidget(_thresholdHelper);
    bl->addWidget(sizeBox);
    connect(_threshold, &QLineEdit::textEdited, this,
            [](const QString &t) { SettingsController::instance().updateNotifyOnlyForJobsLargerThan(numberOf(t)); });
    // activated reports a choice made by the user, so the setCurrentIndex call in _syncControllers
    // does not store the unit again.
    connect(_unit, &QComboBox::activated, this, [this](int index) {
        SettingsController::instance().updateNotifyOnlyForJobsUnit(
            static_cast<NotificationSizeUnit>(_unit->itemData(index).toInt()));
    });

    // The test row.
    _test = new QPushButton;
    _test->setObjectName(QStringLiteral("sendTestEmail"));
    _test->setCursor(Qt::PointingHandCursor);
    _disclaimer = captionLabel(QString());
    _disclaimer->setWordWrap(false);
    auto *testRow = new QHBoxLayout;
    testRow->setSpacing(8);
    testRow->addWidget(_test);
    testRow->addWidget(_disclaimer);
    testRow->addStretch(1);
    bl->addLayout(testRow);
    connect(_test, &QPushButton::clicked, this, [this]() {
        startUserTask(this, QStringLiteral("Send a test e-mail"), _handleSendTestEmail());
    });

    texts()->add([this](const AppLocalizations &t) {
        frame()->setTexts(t.emailNotifications(), t.emailNotificationsSubtitle());
        _enable->setTexts(t.emailNotificationsToggle(), t.emailNotificationsToggleSubtitle());
        _serviceCaption->setText(t.emailServiceType());
        _ownSmtp->setText(t.emailServiceOwnSmtp());
        _ownSmtpSubtitle->setText(t.emailServiceOwnSmtpSubtitle());
        _relay->setText(t.emailServiceTarnvaleRelay());
        _relaySubtitle->setText(t.emailServiceTarnvaleRelaySubtitle());
        // The tooltip on the relay choice is a translated text that depends on the settings, so it
        // has to be set again along with the other texts.
        _syncRelayChoice(*SettingsController::instance().state());
        _smtpBlock->setTexts(t.emailServiceSmtpSettings());
        _hostLabel->setText(t.emailNotificationsSmtpHost());
        _portLabel->setText(t.emailNotificationsSmtpPort());
        _usernameLabel->setText(t.emailNotificationsUsername());
        _fromLabel->setText(t.emailNotificationsFromAddress());
        _passwordLabel->setText(t.emailNotificationsPassword());
        _password->setPlaceholderText(t.emailNotificationsPasswordHint());
        _recipientLabel->setText(t.emailNotificationsRecipients());
        _recipient->setPlaceholderText(t.emailNotificationsRecipientsPlaceholder());
        _recipientHelper->setText(t.emailNotificationsRecipientsHelper());
        _thresholdLabel->setText(t.emailNotificationsSizeLimit());
        _thresholdHelper->setText(t.emailNotificationsSizeLimitHelper());
        _test->setText(t.emailNotificationsSendTest());
        _disclaimer->setText(t.emailNotificationsSendTestDisclaimer());
    });
    // Runs after the last control is created, because it touches controls from every part of the
    // page. Using the page as context ends the connection when the page is destroyed.
    _syncControllers(*s);
    connect(&settings, &SettingsController::stateChanged, this,
            [this](SettingsStatePtr next) { _syncControllers(*next); });
}

// Writes one settings state into the controls. It runs once from the constructor and again on
// every stateChanged, including changes made on this page, so whatever it does must leave a field
// that is being typed in usable.
void EmailNotifications::_syncControllers(const SettingsState &s)
{
    using SettingsCommon::setTextIfNeeded;
    showEnabled(s.notifyJobCompletion);
    const bool own = s.emailServiceType == EmailServiceType::ownSmtp;
    // setChecked emits toggled, whose handler would store the service type in the middle of a
    // sync. The blockers hold until the end of the function.
    QSignalBlocker b1(_ownSmtp), b2(_relay);
    _ownSmtp->setChecked(own);
    _relay->setChecked(!own);
    _syncRelayChoice(s);
    // The SMTP fields are hidden for the relay but still filled below, so they are up to date when
    // the user switches back.
    _smtpBlock->setVisible(own);
    setTextIfNeeded(_host, s.smtpHost);
    setTextIfNeeded(_port, QString::number(s.smtpPort));
    setTextIfNeeded(_username, s.smtpUsername);
    setTextIfNeeded(_from, s.smtpFromAddress);
    setTextIfNeeded(_password, s.smtpPassword);
    setTextIfNeeded(_threshold, QString::number(s.notifyOnlyForJobsLargerThan));
    _unit->setCurrentIndex(_unit->findData(static_cast<int>(s.notifyOnlyForJobsUnit)));
    _rebuildChips(s.notificationRecipients);
    // The same check guards _handleSendTestEmail, so the button and the handler agree on what a
    // complete configuration is.
    _test->setEnabled(_hasRequiredEmailSettings(s));
}

// An address made of blanks counts as missing. If the relay is the stored service and its address
// is cleared, its button stays checked but disabled, and the own server can still be chosen.
void EmailNotifications::_syncRelayChoice(const SettingsState &s)
{
    const bool configured = !s.emailRelayAddress.trimmed().isEmpty();
    const QString why = configured ? QString() : AppLocalizations::of().emailServiceRelayNotConfigured();
    for (QWidget *w : {static_cast<QWidget *>(_relay), static_cast<QWidget *>(_relaySubtitle)}) {
        w->setEnabled(configured);
        w->setToolTip(why);
    }
}

// Draws one chip for each recipient, in list order. An unchanged list returns at once, because the
// sync also runs for unrelated edits, such as each letter typed into the host field.
void EmailNotifications::_rebuildChips(const QStringList &recipients)
{
    if (recipients == _shownChips)
        return;
    _shownChips = recipients;
    QLayout *flow = _chips->layout();
    while (QLayoutItem *item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &address : recipients) {
        auto *chip = new QWidget;
        chip->setObjectName(QStringLiteral("recipientChip"));
        // The attribute makes a plain QWidget paint the border from its style sheet. The selector
        // goes by object name, so the label and the button inside the chip do not get a border
        // too.
        chip->setAttribute(Qt::WA_StyledBackground);
        chip->setStyleSheet(QStringLiteral("#recipientChip { border: 1px solid %1; border-radius: 12px; }")
                                .arg(currentTheme().divider.name()));
        auto *cl = new QHBoxLayout(chip);
        cl->setContentsMargins(10, 2, 4, 2);
        cl->setSpacing(4);
        auto *label = new QLabel;
        // Set before the text, so that an entry containing tags is shown as typed and not rendered
        // as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(address);
        auto *remove = new QToolButton;
        remove->setText(QStringLiteral("✕"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        cl->addWidget(label);
        cl->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, [this, address]() { removeRecipient(address); });
        flow->addWidget(chip);
    }
    // An empty container is hidden so that it takes no space in the column. updateGeometry then
    // makes the layout around it ask for the height of the new rows.
    _chips->setVisible(!recipients.isEmpty());
    _chips->updateGeometry();
}

// Gives the list last drawn by _rebuildChips, not the one in the settings.
QStringList EmailNotifications::recipientChips() const
{
    return _shownChips;
}

// The new chip is not drawn here: the changed list goes to the settings and returns through
// _syncControllers. Blank input is ignored. With "ops" stored, " ops " is trimmed to a duplicate,
// so the list stays as it is and the field is cleared, while "Ops" is added because the comparison
// respects case.
void EmailNotifications::_addRecipient()
{
    const QString text = _recipient->text().trimmed();
    if (text.isEmpty())
        return;
    auto &settings = SettingsController::instance();
    QStringList list = settings.state()->notificationRecipients;
    if (!list.contains(text)) {
        list.append(text);
        settings.updateNotificationRecipients(list);
    }
    _recipient->clear();
}

void EmailNotifications::removeRecipient(const QString &address)
{
    auto &settings = SettingsController::instance();
    QStringList list = settings.state()->notificationRecipients;
    list.removeOne(address);
    settings.updateNotificationRecipients(list);
}

// Recipients are needed for both services. The relay then needs just its address, and the SMTP
// fields are not looked at; the own server needs all five values. A port of 0, which numberOf
// gives for an empty field, counts as missing.
bool EmailNotifications::_hasRequiredEmailSettings(const SettingsState &s)
{
    if (s.notificationRecipients.isEmpty())
        return false;
    if (s.emailServiceType == EmailServiceType::tarnvaleRelay)
        return !s.emailRelayAddress.trimmed().isEmpty();
    return !s.smtpHost.isEmpty() && s.smtpPort > 0 && !s.smtpUsername.isEmpty() && !s.smtpPassword.isEmpty()
           && !s.smtpFromAddress.isEmpty();
}

// Emits testEnded on each way out except when the page was destroyed during the wait. The settings
// are checked again because the method is public and can be called without the button.
QCoro::Task<> EmailNotifications::_handleSendTestEmail()
{
    const AppLocalizations &t = AppLocalizations::of();
    // Held for the whole coroutine, so the state passed by reference to the service outlives the
    // wait even if the settings change meanwhile.
    const SettingsStatePtr s = SettingsController::instance().state();
    if (!_hasRequiredEmailSettings(*s)) {
        showSnackBar(this, t.emailNotificationsMissingConfiguration(), currentTheme().error, kNoticeTime);
        Q_EMIT testEnded();
        co_return;
    }
    // Becomes null when the page is destroyed during the wait. After that neither members nor
    // signals may be touched.
    QPointer<EmailNotifications> self(this);
    const EmailSendResult r = co_await EmailService::sendTestEmail(*s);
    if (!self)
        co_return;
    // Fetched again, since the language may have changed while the e-mail was being sent.
    const AppLocalizations &now = AppLocalizations::of();
    // error is looked at before success, so a result with both set is reported as an error. The
    // message of the result appears in the last case alone.
    if (r.error)
        showSnackBar(this, now.emailNotificationsMissingConfiguration(), currentTheme().error, kNoticeTime);
    else if (r.success)
        showSnackBar(this, now.emailNotificationsTestSuccess(), kSuccessGreen, kNoticeTime);
    else
        showSnackBar(this, now.emailNotificationsTestFailure(r.message), currentTheme().error, kNoticeTime);
    Q_EMIT testEnded();
}
