/*
 * Builds the About dialog and two smaller ones opened from it, from shared label, link and button
 * helpers in the unnamed namespace. Each builder fills a content widget, hands it to scrollDialog,
 * and then adds the fixed rows below the scroll area through the outer layout it gets back. The
 * builders only return a dialog; showing it goes through DialogHost, called by showAboutDialog and
 * by the links in the main dialog. Web links go through launchURL, which logs an address that
 * could not be opened.
 */
#include "view/about_dlg.h"

#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolButton>
#include <QPainter>

// These objects are constructed during static initialization, so the initializer of a static
// object in another source file must not rely on them.
const QUrl TarnvaleAboutDialog::kRcloneDownloads(QStringLiteral("https://rclone.org/downloads/"));
// Also shown to the user: buildToolkitDialog uses this address as the visible text of its link.
const QUrl TarnvaleAboutDialog::kToolkitDocs(QStringLiteral("https://doc.qt.io/qt-6/"));
const QUrl TarnvaleAboutDialog::kToolkitLicenses(QStringLiteral("https://doc.qt.io/qt-6/licensing.html"));
const QUrl TarnvaleAboutDialog::kTwemojiLicense(QStringLiteral("https://creativecommons.org/licenses/by/4.0/"));

namespace {
// Adjacent literals join without a separator, so a piece that ends in mid-sentence needs its
// trailing space. Only the "\n\n" pairs break the text on screen; the source line ends do not.
const char *kRcloneLicense =
    "Copyright (C) 2012 by Nick Craig-Wood http://www.craig-wood.com/nick/\n\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated "
    "documentation files (the \"Software\"), to deal in the Software without restriction, including without "
    "limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the "
    "Software, and to permit persons to whom the Software is furnished to do so, subject to the following "
    "conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or substantial portions "
    "of the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED "
    "TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL "
    "THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF "
    "CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

// Plain text is set explicitly because a QLabel otherwise guesses the format and may read a text
// with tags in it as rich text.
QLabel *text(const QString &t)
{
    auto *l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// A flat button that looks like a link. It is itself the context of the connection, so the action
// is kept as long as the button exists.
QPushButton *link(const QString &label, std::function<void()> onClick)
{
    auto *b = new QPushButton(label);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    QFont f = b->font();
    f.setUnderline(true);
    b->setFont(f);
    b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 2px 0; }"));
    QObject::connect(b, &QPushButton::clicked, b, std::move(onClick));
    return b;
}

// One paragraph of text with links in it, wrapped as one flow; a link runs
// the action given for its key.
QLabel *textWithLinks(const QList<std::pair<QString, QString>> &parts, std::function<void(const QString &)> onLink)
{
    QString html;
    for (const auto &[text, key] : parts) {
        const QString escaped = text.toHtmlEscaped();
        // Both arguments go into one arg() call, so a "%2" inside the first is not taken for a
        // placeholder. The text is escaped but the key is not: keys must be plain words such as
        // "downloads", without quotes or "&".
        html += key.isEmpty() ? escaped : QStringLiteral("<a href=\"%1\">%2</a>").arg(key, escaped);
    }
    auto *l = new QLabel(html);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    // With external links on, QLabel would try to open the key itself as an address and would not
    // emit linkActivated.
    l->setOpenExternalLinks(false);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(l, &QLabel::linkActivated, l, std::move(onLink));
    return l;
}

// The theme's colours are copied into the style sheet here, so a band already built keeps them
// when the theme changes.
QLabel *headerBand(const QString &title)
{
    auto *l = text(title);
    QFont f = l->font();
    f.setPointSizeF(16);
    f.setBold(true);
    l->setFont(f);
    const AppTheme &t = currentTheme();
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 10px; }")
                         .arg(t.primary.name(), t.onPrimary.name()));
    return l;
}

// A scrollable dialog body with `content`, and the dialog around it.
QDialog *scrollDialog(QWidget *context, QWidget *content, QVBoxLayout **outer)
{
    // The parent is the top-level window of `context`, so a widget deep inside a window will do. A
    // null `context` gives a dialog without a parent.
    auto *d = new QDialog(context ? context->window() : nullptr);
    auto *l = new QVBoxLayout(frameDialog(d));
    auto *scroll = new QScrollArea;
    // The scroll area takes ownership of `content`, which must already have its layout at this
    // point or it would not show. Items may still be added to that layout later.
    scroll->setWidget(content);
    // Lets the content follow the width of the view, so that wrapped labels wrap again when the
    // dialog is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    l->addWidget(scroll, 1);
    d->resize(620, 520);
    // What a caller adds to this layout lands below the scroll area and stays in view while the
    // content scrolls.
    if (outer)
        *outer = l;
    return d;
}

// The dialog is the context of the connection, so the handler cannot run once the dialog is
// destroyed.
QPushButton *closeButton(QDialog *d, const QString &label)
{
    auto *b = new QPushButton(label);
    QObject::connect(b, &QPushButton::clicked, d, [d]() { DialogHost::closeDialog(d); });
    DialogHost::setDefaultButton(b);
    return b;
}

QUrl eulaUrl()
{
    return TarnvaleAboutDialog::websiteUrl(QStringLiteral("eula"));
}
} // namespace

// Empty when no address is configured; callers test for that. The setting is read again on every
// call.
QUrl TarnvaleAboutDialog::websiteUrl(const QString &relative)
{
    const QString base = SettingsController::instance().state()->websiteAddress;
    if (base.isEmpty())
        return {};
    // resolved() replaces whatever follows the last "/" of the base. With a base path "/app",
    // "eula" would give "/eula"; with the slash added it gives "/app/eula".
    return QUrl(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/')).resolved(QUrl(relative));
}

QString TarnvaleAboutDialog::bannerResource(bool dark)
{
    return dark ? QStringLiteral(":/assets/images/app_banner_darkmode.svg")
                : QStringLiteral(":/assets/images/app_banner.svg");
}

// True means that the system accepted the request, not that the page loaded. An empty address is
// logged as a failure without asking the system.
bool TarnvaleAboutDialog::launchURL(const QUrl &url)
{
    if (url.isValid() && !url.isEmpty() && QDesktopServices::openUrl(url))
        return true;
    appLogError(QStringLiteral("Could not launch ") + url.toString());
    return false;
}

QDialog *TarnvaleAboutDialog::buildMainAboutDialog(QWidget *context)
{
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    auto *header = new QHBoxLayout;
    auto *banner = new QLabel;
    banner->setObjectName(QStringLiteral("banner"));
    const QString res = bannerResource(currentTheme().isDark());
    // The pixmap does not tell which variant it was drawn from, so the path is kept beside it.
    banner->setProperty("resource", res);
    QSvgRenderer svg(res);
    QPixmap pm(QSize(240, 64));
    // A new pixmap has undefined content, which would show through the transparent parts of the
    // drawing.
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label. The drawing
        // is stretched to the full 240 by 64 pixels.
        QPainter p(&pm);
        svg.render(&p);
    }
    banner->setPixmap(pm);
    header->addWidget(banner);
    header->addWidget(text(QStringLiteral("Version ") + Global::appVersion()), 1);
    l->addLayout(header);

    QVBoxLayout *outer = nullptr;
    QDialog *d = scrollDialog(context, content, &outer);
    // Added only now because its icon and its handler need the dialog; the header row is already
    // part of the content.
    auto *closeIcon = new QToolButton;
    closeIcon->setIcon(d->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeIcon->setAutoRaise(true);
    closeIcon->setAccessibleName(QStringLiteral("close"));
    QObject::connect(closeIcon, &QToolButton::clicked, d, [d]() { DialogHost::closeDialog(d); });
    header->addWidget(closeIcon, 0, Qt::AlignTop);

    // The second dialog gets this one as its context and so becomes its child. A new one is built
    // on each click.
    l->addWidget(link(QStringLiteral("About Rclone"), [d]() { DialogHost::open(buildAboutRcloneDialog(d), true); }));
    l->addWidget(link(QStringLiteral("About Qt"), [d]() { DialogHost::open(buildToolkitDialog(d), true); }));
    l->addWidget(link(QStringLiteral("About Twemoji"), []() {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_view_twemoji_license"));
        launchURL(kTwemojiLicense);
    }));
    l->addStretch(1);

    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    auto *eula = link(QStringLiteral("End User License Agreement"), []() { launchURL(eulaUrl()); });
    // Checked once, while building: an address configured while the dialog is open enables the
    // link only in the next dialog.
    if (eulaUrl().isEmpty()) {
        // Without the web site's address there is nothing to open.
        eula->setEnabled(false);
        eula->setToolTip(AppLocalizations::of().websiteAddressNotSet());
    }
    footer->addWidget(eula);
    outer->addLayout(footer);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton(d, AppLocalizations::of().close()));
    outer->addLayout(buttons);
    d->setWindowTitle(QStringLiteral("Tarnvale"));
    return d;
}

QDialog *TarnvaleAboutDialog::buildAboutRcloneDialog(QWidget *context)
{
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->addWidget(headerBand(QStringLiteral("About Rclone")));
    auto *intro = textWithLinks({{QStringLiteral("This executable binary is distributed with Tarnvale without changes "
                                                 "with the version stated in the "),
                                  QString()},
                                 {QStringLiteral("rclone home page"), QStringLiteral("downloads")},
                                 {QStringLiteral("."), QString()}},
                                [](const QString &) { launchURL(kRcloneDownloads); });
    intro->setObjectName(QStringLiteral("notice"));
    l->addWidget(intro);
    l->addWidget(text(QStringLiteral("Rclone is licensed under the MIT License:\n\n")));
    auto *box = text(QString::fromUtf8(kRcloneLicense));
    box->setFrameShape(QFrame::Box);
    box->setMargin(10);
    l->addWidget(box);
    QVBoxLayout *outer = nullptr;
    QDialog *d = scrollDialog(context, content, &outer);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(closeButton(d, QStringLiteral("Close")));
    outer->addLayout(row);
    d->setWindowTitle(QStringLiteral("About Rclone"));
    return d;
}

QDialog *TarnvaleAboutDialog::buildToolkitDialog(QWidget *context)
{
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->addWidget(headerBand(QStringLiteral("About Qt")));
    auto *intro = textWithLinks({{QStringLiteral("This framework is used without changes with the version stated in "
                                                 "the development page ("),
                                  QString()},
                                 {kToolkitDocs.toString(), QStringLiteral("docs")},
                                 {QStringLiteral(")."), QString()}},
                                [](const QString &) {
                                    // Logged before the launch, so the click counts even when the
                                    // page cannot be opened.
                                    UsageDataCollector::instance().logEvent(QStringLiteral("click_view_toolkit_docs"));
                                    launchURL(kToolkitDocs);
                                });
    intro->setObjectName(QStringLiteral("notice"));
    l->addWidget(intro);
    l->addWidget(link(QStringLiteral("View Licenses"), []() {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_view_licenses"));
        launchURL(kToolkitLicenses);
    }));
    l->addStretch(1);
    QVBoxLayout *outer = nullptr;
    QDialog *d = scrollDialog(context, content, &outer);
    // Replaces the 620 by 520 set in scrollDialog, as this content is short.
    d->resize(560, 260);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(closeButton(d, QStringLiteral("Close")));
    outer->addLayout(row);
    d->setWindowTitle(QStringLiteral("About Qt"));
    return d;
}

QDialog *TarnvaleAboutDialog::showAboutDialog(QWidget *context)
{
    QDialog *d = buildMainAboutDialog(context);
    DialogHost::open(d, true);
    return d;
}
