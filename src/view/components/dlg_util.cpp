/*
 * Builds the application's notices, questions, error dialogs and busy indicator, plus a few text
 * helpers for them. Apart from the busy indicator, a dialog starts in makeDialog, which picks the
 * window it stands over; the function then fills the layout, marks a default button and hands the
 * dialog to DialogHost, which shows it and deletes it once closed. The network and open-files
 * dialogs are reached through hooks, so installDialogHooks has to run before they are asked for.
 * Two globals of guarded pointers remember the busy indicators and the open-files dialog for later
 * calls.
 */
#include "view/components/dlg_util.h"
#include "util/started_task.h"

#include "view/about_dlg.h"

#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "util/signal_latch.h"
#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {
// Used as a stack, newest last. The pointers are guarded because an indicator can be deleted with
// its host window; makeDialog also looks here to avoid standing a dialog over an indicator about
// to go.
QList<QPointer<QDialog>> g_loadingDialogs;

QWidget *hostOrMainPage(QWidget *context)
{
    // May still be null before the main page is set; makeDialog then creates a dialog without a
    // parent, which DialogHost makes modal to the whole application.
    return context ? context : MainPageContext::get();
}

QLabel *plainLabel(const QString &text, bool wrap = true)
{
    auto *l = new QLabel(text);
    // Stops the label from detecting markup, so a message holding "<b>" shows those characters as
    // they are.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// A dialog over `host`'s window or, while dialogs are open over it, over the
// topmost of them: that one is then dimmed and the new one stands in front
// of it instead of among its fields; it stays when that one closes first.
// It looks as the application's other dialogs do (no frame of the window
// manager, its edge drawn in either theme); its content goes into `layout`.
QDialog *makeDialog(QWidget *host, QVBoxLayout *&layout)
{
    QWidget *over = host ? host->window() : nullptr;
    // (Not over a busy indicator: it closes on its own, with what it holds.)
    if (QDialog *top = over ? DialogHost::topDialog(over) : nullptr; top && !g_loadingDialogs.contains(top))
        over = top;
    auto *d = new QDialog(over);
    // True as well when the host itself lives in a dialog, not just when topDialog found one.
    // Without this the new dialog, a child of that one, would be deleted with it.
    if (auto *under = qobject_cast<QDialog *>(over))
        DialogHost::outliveUnder(d, under);
    d->setMinimumWidth(360);
    d->setObjectName(QStringLiteral("messageDialog"));
    layout = new QVBoxLayout(frameDialog(d));
    layout->setContentsMargins(20, 16, 20, 14);
    return d;
}

// The title row of choice and message dialogs: the application icon and the title.
QWidget *iconTitleRow(const QString &title, QDialog *dialog, bool showCloseButton)
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(30, 30));
    icon->setFixedSize(30, 30);
    l->addWidget(icon);
    auto *t = plainLabel(title, false);
    QFont f = t->font();
    f.setPointSizeF(16);
    t->setFont(f);
    l->addWidget(t, 1);
    if (showCloseButton) {
        auto *close = new QToolButton;
        close->setIcon(dialog->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        close->setAutoRaise(true);
        close->setAccessibleName(QStringLiteral("close"));
        QObject::connect(close, &QToolButton::clicked, dialog,
                         [dialog]() { DialogHost::closeDialog(dialog, QVariant(false)); });
        l->addWidget(close);
    }
    return row;
}

QHBoxLayout *buttonRow(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}
} // namespace

void closeTopDialog(const QVariant &value)
{
    // Picks the newest visible dialog over the main page's window, so call it while the dialog
    // meant is still on top.
    DialogHost::popTop(MainPageContext::get(), value);
}

// A press runs the action's own onPressed and nothing here closes the dialog for it: the action
// does that, for instance with closeTopDialog(value), and that value becomes the result. The
// barrier does not dismiss the dialog; a click on it brings the dialog forward again.
QCoro::Task<QVariant> showChoiceDialog(QString title, QString content, QList<ButtonAction> actions,
                                       bool showCloseButton)
{
    QVBoxLayout *l = nullptr;
    QDialog *d = makeDialog(MainPageContext::get(), l);
    l->addWidget(iconTitleRow(title, d, showCloseButton));
    l->addWidget(plainLabel(content));
    auto *row = buttonRow(l);
    for (const ButtonAction &a : actions) {
        auto *button = new CustomFilledButton(a.label, a.onPressed, true);
        // A sole action becomes the default even when it is not marked, so Enter can answer a
        // plain notice.
        if (a.isDefault || actions.size() == 1)
            DialogHost::setDefaultButton(button);
        row->addWidget(button);
    }
    const QVariant v = co_await DialogHost::show(d, false);
    // Escape, a host window that went away and closeTopDialog() without a value all leave an
    // invalid value. They come back as false, the same as the close button, and callers cannot
    // tell them apart.
    co_return v.isValid() ? v : QVariant(false);
}

void showMessageDialog(const QString &title, const QString &message)
{
    showWaitNotice(title, message, AppLocalizations::of().ok(), {});
}

QDialog *showWaitNotice(const QString &title, const QString &message, const QString &buttonLabel,
                        std::function<void()> onPressed)
{
    QVBoxLayout *l = nullptr;
    QDialog *d = makeDialog(MainPageContext::get(), l);
    l->addWidget(iconTitleRow(title, d, false));
    QLabel *text = plainLabel(message);
    text->setObjectName(QStringLiteral("message"));
    l->addWidget(text);
    auto *button = new CustomFilledButton(buttonLabel, [d, onPressed]() {
        // Runs while this dialog is still open, so a dialog the callback opens over the same
        // window stands over this one and is moved down by outliveUnder when this one closes.
        if (onPressed)
            onPressed();
        DialogHost::closeDialog(d);
    });
    DialogHost::setDefaultButton(button);
    buttonRow(l)->addWidget(button);
    DialogHost::open(d, false);
    return d;
}

QDialog *showAlertDialog(const QString &buttonLabel, const QString &message, QWidget *context, const QString &title,
                         std::function<void()> onPressedCallback)
{
    QVBoxLayout *l = nullptr;
    QDialog *d = makeDialog(hostOrMainPage(context), l);
    d->setWindowTitle(title);
    auto *t = plainLabel(title);
    QFont f = t->font();
    f.setPointSizeF(16);
    t->setFont(f);
    l->addWidget(t);
    l->addWidget(plainLabel(message));
    auto *button = new QPushButton(buttonLabel);
    button->setFlat(true);
    // The callback belongs to the button alone: dismissing the dialog by the barrier or Escape
    // closes it without running it, and leaves no value instead of true.
    QObject::connect(button, &QPushButton::clicked, d, [d, onPressedCallback]() {
        if (onPressedCallback)
            onPressedCallback();
        DialogHost::closeDialog(d, QVariant(true));
    });
    DialogHost::setDefaultButton(button);
    buttonRow(l)->addWidget(button);
    DialogHost::open(d, true);
    return d;
}

namespace {
// Runs `fn` once, when the dialog finishes or, having not finished, is
// destroyed (with the window it was opened over).
void onClosedOrGone(QDialog *dialog, void (*fn)())
{
    // A normal close emits finished and later destroyed, when the dialog deletes itself. Both
    // connections share this flag: the first exchange returns false and runs fn, the second
    // returns true and does nothing.
    auto done = std::make_shared<bool>(false);
    const auto once = [done, fn]() {
        if (!std::exchange(*done, true))
            fn();
    };
    QObject::connect(dialog, &QDialog::finished, once);
    QObject::connect(dialog, &QObject::destroyed, once);
}

// The title comes before the message here, the reverse of showNetworkErrorDialog. A ref that is
// null or no widget falls back to the main page.
void openNetworkErrorDialog(QObject *ref, const QString &title, const QString &message)
{
    const AppLocalizations &t = AppLocalizations::of();
    QVBoxLayout *l = nullptr;
    QDialog *d = makeDialog(hostOrMainPage(qobject_cast<QWidget *>(ref)), l);
    auto *titleLabel = plainLabel(title.isEmpty() ? t.networkError() : title);
    QFont f = titleLabel->font();
    f.setPointSizeF(16);
    titleLabel->setFont(f);
    l->addWidget(titleLabel);
    l->addWidget(plainLabel(message));
    auto *box = new QCheckBox(t.dontShowMsgAgain());
    l->addWidget(box);
    auto *ok = new QPushButton(t.ok());
    QObject::connect(ok, &QPushButton::clicked, d, [d, box]() {
        // The box counts when OK is pressed; a dialog dismissed otherwise leaves the setting as it
        // was.
        if (box->isChecked())
            SettingsController::instance().updateShowNetworkErrorDialog(false);
        DialogHost::closeDialog(d, QVariant(true));
    });
    DialogHost::setDefaultButton(ok);
    buttonRow(l)->addWidget(ok);
    onClosedOrGone(d, []() { NetworkErrorDialog::closed(); });
    DialogHost::open(d, true);
}

// The open too-many-open-files dialog, for callers waiting for it to close.
QPointer<QDialog> g_tooManyFilesDialog;

void openTooManyOpenFilesDialog(QWidget *page)
{
    QVBoxLayout *l = nullptr;
    QDialog *d = makeDialog(page, l);
    // Set before the dialog opens so that showTooManyOpenFilesDialog can wait on it; it turns null
    // by itself when the dialog is deleted.
    g_tooManyFilesDialog = d;
    auto *titleRow = new QHBoxLayout;
    auto *warn = new QLabel;
    warn->setPixmap(d->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    titleRow->addWidget(warn);
    titleRow->addWidget(plainLabel(QStringLiteral("Too many open files")), 1);
    l->addLayout(titleRow);
    auto *body = new QWidget;
    auto *bl = new QVBoxLayout(body);
    bl->addWidget(plainLabel(QStringLiteral(
        "Tarnvale couldn't continue because your system's file handle limit was reached.\n\n"
        "You can fix this by increasing the macOS file handle limit.\n\n")));
    auto *link = new QPushButton(QStringLiteral("🔧 View Setup Guide"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    bl->addWidget(link, 0, Qt::AlignLeft);
    auto *scroll = new QScrollArea;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    l->addWidget(scroll);
    // The page may be deleted while the dialog is up, so the link's handler checks the guard
    // before looking for a status bar.
    QPointer<QWidget> pageGuard(page);
    QObject::connect(link, &QPushButton::clicked, d, [pageGuard]() {
        const QUrl url =
            TarnvaleAboutDialog::websiteUrl(QStringLiteral("support/howto/FAQ/increase-file-handle-limit-on-macos/"));
        // Falls through to a four-second status message when the address is unusable or the
        // desktop refuses it; without a main window around the page nothing is shown.
        if (url.isValid() && !url.isEmpty() && QDesktopServices::openUrl(url))
            return;
        if (auto *mw = pageGuard ? qobject_cast<QMainWindow *>(pageGuard->window()) : nullptr)
            mw->statusBar()->showMessage(QStringLiteral("Could not launch ") + url.toString(), 4000);
    });
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setFlat(true);
    QObject::connect(ok, &QPushButton::clicked, d, [d]() { DialogHost::closeDialog(d, QVariant(true)); });
    DialogHost::setDefaultButton(ok);
    buttonRow(l)->addWidget(ok);
    onClosedOrGone(d, []() { TooManyOpenFilesDialog::closed(); });
    DialogHost::open(d, false);
}
} // namespace

void installDialogHooks()
{
    NetworkErrorDialog::openHook() = openNetworkErrorDialog;
    TooManyOpenFilesDialog::openHook() = [](QObject *ref) { openTooManyOpenFilesDialog(qobject_cast<QWidget *>(ref)); };
}

void showNetworkErrorDialog(QWidget *context, const QString &message, const QString &title)
{
    NetworkErrorDialog::show(context, message, title);
}

QCoro::Task<> showTooManyOpenFilesDialog()
{
    if (!TooManyOpenFilesDialog::show())
        co_return;
    // Returns without waiting if no such dialog is on screen. Otherwise both signals are needed: a
    // dialog deleted with its host window emits destroyed but not finished, and the coroutine
    // would stay suspended.
    if (QPointer<QDialog> d = g_tooManyFilesDialog; d && d->isVisible()) {
        SignalLatch closed;
        closed.watch(d.data(), &QDialog::finished);
        closed.watch(d.data(), &QObject::destroyed);
        co_await closed.wait();
    }
}

namespace {
// Only hideLoadingDialog closes it: Escape and the like do nothing.
class LoadingDialog : public QDialog {
public:
    using QDialog::QDialog;
    // Escape and a window close both arrive at reject, so an empty one ignores them. closeDialog
    // calls done directly and still gets through.
    void reject() override {}
};
} // namespace

void showLoadingDialog()
{
    QWidget *page = MainPageContext::get();
    QDialog *d = new LoadingDialog(page ? page->window() : nullptr);
    d->setWindowFlag(Qt::FramelessWindowHint);
    auto *l = new QVBoxLayout(d);
    auto *spinner = new QProgressBar;
    spinner->setRange(0, 0); // busy
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    l->addWidget(spinner);
    g_loadingDialogs.append(d);
    DialogHost::open(d, false);
}

void hideLoadingDialog()
{
    // One call closes one indicator, so two calls of showLoadingDialog need two of this. Entries
    // whose dialog is already gone are dropped on the way: with a live one below a deleted one,
    // the same call discards the second and closes the first. An empty list is left alone.
    while (!g_loadingDialogs.isEmpty()) {
        QPointer<QDialog> d = g_loadingDialogs.takeLast();
        if (d) {
            DialogHost::closeDialog(d, QVariant(true));
            return;
        }
    }
}

void showFeatureComingSoonDialog(QWidget *)
{
    const AppLocalizations &t = AppLocalizations::of();
    QList<ButtonAction> actions{{t.ok(), []() { closeTopDialog(); }}};
    // A notice with one button: nothing to hand on but a failure, logged.
    startTask(showChoiceDialog(t.featureComing(), t.featureComingDescription(), actions),
              QStringLiteral("Feature notice"));
}

QString spansToHtml(const QList<AnsiSpan> &spans, const QColor &background)
{
    QString html = QStringLiteral("<pre style=\"white-space: pre-wrap; margin: 0\">");
    for (const AnsiSpan &s : spans) {
        const QColor bg = QColor::fromRgba(s.background);
        // Readability is judged against what lies behind the text: the span's background blended
        // over the dialog's, or the dialog's alone when the span's alpha is 0.
        const QColor fg = AppTheme::readableOn(QColor::fromRgba(s.foreground),
                                               bg.alpha() > 0 ? AppTheme::over(bg, background) : background);
        QString style = QStringLiteral("color: %1;").arg(fg.name(QColor::HexRgb));
        if (bg.alpha() > 0)
            style += QStringLiteral(" background-color: %1;").arg(bg.name(QColor::HexRgb));
        // Escaping keeps the span's text from adding markup. Both values go into one arg call,
        // which substitutes in a single pass, so a "%2" inside the text is not taken for a
        // placeholder.
        html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, s.text.toHtmlEscaped());
    }
    html += QStringLiteral("</pre>");
    return html;
}

QDialog *showRichTextDialog(QWidget *context, const QList<AnsiSpan> &spans)
{
    const AppLocalizations &t = AppLocalizations::of();
    QVBoxLayout *l = nullptr;
    QDialog *d = makeDialog(hostOrMainPage(context), l);
    auto *title = plainLabel(t.notice());
    QFont f = title->font();
    f.setPointSizeF(16);
    title->setFont(f);
    l->addWidget(title);
    auto *body = new QLabel;
    body->setTextFormat(Qt::RichText); // built by spansToHtml from escaped texts
    // The colours are worked out once, against the theme in use now, and stay so while the dialog
    // is open.
    body->setText(spansToHtml(spans, currentTheme().dialogBackground));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(body);
    auto *ok = new QPushButton(t.ok());
    ok->setFlat(true);
    QObject::connect(ok, &QPushButton::clicked, d, [d]() { DialogHost::closeDialog(d, QVariant(true)); });
    DialogHost::setDefaultButton(ok);
    buttonRow(l)->addWidget(ok);
    DialogHost::open(d, true);
    return d;
}

bool isNetworkErrorDialogShowing()
{
    return NetworkErrorDialog::isShowing();
}

bool isTooManyOpenFilesDialogShowing()
{
    return TooManyOpenFilesDialog::isShowing();
}

QString literalAmpersands(QString text)
{
    // Buttons and similar widgets read a single ampersand as a shortcut marker: "R&D" has to be
    // passed as "R&&D" to show as written.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QWidget *placeListView(const QStringList &places)
{
    auto *list = new QLabel(places.join(QLatin1Char('\n')));
    list->setTextFormat(Qt::PlainText);
    list->setObjectName(QStringLiteral("deleteNames"));
    list->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    list->setContentsMargins(8, 8, 8, 8);
    auto *scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    // The minimum height grows with the list up to 200: 3 places give 84, 8 give 184, and 9 would
    // give 204 and are capped. The rest is reached by scrolling.
    scroll->setMinimumSize(420, std::min(200, 24 + 20 * int(places.size())));
    return scroll;
}
