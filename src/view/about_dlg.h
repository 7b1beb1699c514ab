#pragma once

#include <QString>
#include <QUrl>

class QDialog;
class QWidget;

// The About dialog and the notices it leads to (rclone, the toolkit, the
// emoji set). Each call builds the dialogs anew.
class TarnvaleAboutDialog {
public:
    // Opens the main About dialog over `context` (a click outside closes it).
    static QDialog *showAboutDialog(QWidget *context);
    static QDialog *buildMainAboutDialog(QWidget *context);
    static QDialog *buildAboutRcloneDialog(QWidget *context);
    static QDialog *buildToolkitDialog(QWidget *context);
    // Opens an address in the default browser; false (and a log line "Could
    // not launch <url>") when the system cannot open it.
    static bool launchURL(const QUrl &url);
    // An address on the application's web site (the setting websiteAddress),
    // empty when no web site is set.
    static QUrl websiteUrl(const QString &relative);
    // The banner image for the theme in force.
    static QString bannerResource(bool dark);

    static const QUrl kRcloneDownloads;
    static const QUrl kToolkitDocs;
    static const QUrl kToolkitLicenses;
    static const QUrl kTwemojiLicense;
};
