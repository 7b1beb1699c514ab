/*
 * Lays out the common frame of a notification page and gives derived pages the means to fill it.
 * The constructor builds the switch and an empty body; addGuideLink, addField and addTestButton
 * then append to that body, so the order of the calls is the order on screen. Titles, helper lines
 * and the button start without text, which the page supplies.
 */
#include "view/settings/notifications_page.h"

#include "view/settings/settings_common.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

NotificationsPage::NotificationsPage(bool enabled, std::function<void(bool)> onEnabled, Spacing spacing,
                                     QWidget *parent)
    : QWidget(parent), _texts(new SettingsTexts(this))
{
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(8, 8, 8, 8);
    l->setSpacing(spacing.rowGap);
    // Only the switch takes its state from `enabled`. The body stays visible until
    // showEnabled(false) is called, so a page calls showEnabled to bring the two into line.
    _enable = SettingsCommon::buildDenseCheckboxListTile(QString(), QString(), enabled, std::move(onEnabled));
    l->addWidget(_enable);

    _body = new QWidget;
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(spacing.bodyMargins);
    _bodyLayout->setSpacing(spacing.bodyGap);
    l->addWidget(_body);

    _frame = SettingsCommon::titledBorderContainer(QString(), content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_frame);
}

void NotificationsPage::showEnabled(bool on)
{
    // setValue blocks the switch's signals, so following a stored value does not call onEnabled
    // again.
    _enable->setValue(on);
    _body->setVisible(on);
}

QLabel *NotificationsPage::addGuideLink(const QString &objectName, const QString &page)
{
    return SettingsCommon::addGuideLink(_bodyLayout, this, objectName, page);
}

NotificationsPage::Field NotificationsPage::addField(const QString &objectName, bool masked,
                                                     std::function<void(const QString &)> onEdited,
                                                     const QString &styleSheet)
{
    Field f{SettingsCommon::fieldTitle(QString()), SettingsCommon::captionLabel(QString()), new QLineEdit};
    f.edit->setObjectName(objectName);
    if (masked)
        f.edit->setEchoMode(QLineEdit::Password);
    if (!styleSheet.isEmpty())
        f.edit->setStyleSheet(styleSheet);
    // textEdited fires for the user's typing but not for setText, so a page can load a stored
    // value without it coming back through onEdited.
    connect(f.edit, &QLineEdit::textEdited, this, std::move(onEdited));
    _bodyLayout->addSpacing(12);
    _bodyLayout->addWidget(SettingsCommon::fieldBlock(f.title, f.edit, f.helper));
    return f;
}

void NotificationsPage::addTestButton(const QString &objectName, std::function<void()> onClick)
{
    // testButton() returns null until this has run.
    _test = new QPushButton;
    _test->setObjectName(objectName);
    _test->setCursor(Qt::PointingHandCursor);
    _bodyLayout->addSpacing(16);
    _bodyLayout->addWidget(_test, 0, Qt::AlignLeft);
    connect(_test, &QPushButton::clicked, this, std::move(onClick));
}
