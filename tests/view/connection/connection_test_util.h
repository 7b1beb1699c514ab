#pragma once

#include "fake_http_server.h"

#include "controller/connection_controller.h"
#include "view/components/dialog_host.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QTest>

// What the connection screens' tests share: reading and closing the dialogs
// they open, and stand-ins for rclone servers that are not the subject.

// The dialog on top of the main page's window (or of a dialog over it).
inline QDialog *topDialog()
{
    return DialogHost::topDialog(MainPageContext::get());
}

// Every label text of a dialog (not of messages opened over it), joined by
// line breaks.
inline QString dialogText(QWidget *dialog)
{
    QStringList texts;
    if (dialog) {
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (l->window() == dialog->window())
                texts << l->text();
    }
    return texts.join(QLatin1Char('\n'));
}

// A visible top-level or child dialog with that object name.
inline QDialog *visibleDialog(const QString &objectName)
{
    for (QWidget *w : QApplication::allWidgets()) {
        auto *d = qobject_cast<QDialog *>(w);
        if (d && d->isVisible() && d->objectName() == objectName)
            return d;
    }
    return nullptr;
}

// Whether `d` is a message (alert, notice or question), not a named screen.
inline bool isMessage(const QDialog *d)
{
    return d && (d->objectName().isEmpty() || d->objectName() == QStringLiteral("messageDialog"));
}

// Waits for a dialog on top whose text holds `part`; closes it and returns
// its whole text ("" when none came).
inline QString takeMessage(const QString &part, int timeoutMs = 20000)
{
    QDialog *found = nullptr;
    const auto holds = [&]() {
        QDialog *d = topDialog();
        const QString text = isMessage(d) ? dialogText(d) : QString();
        if (!text.isEmpty() && text.contains(part))
            found = d;
        return found != nullptr;
    };
    if (!QTest::qWaitFor(holds, timeoutMs))
        return QString();
    const QString text = dialogText(found);
    DialogHost::closeDialog(found);
    QCoreApplication::processEvents();
    return text;
}

// Answers like an rclone with a remote list of its own: core/version with
// 200 and config/listremotes with `remotes`.
inline void answerAsRclone(FakeHttpServer &server, const QStringList &remotes = {})
{
    server.setHandler([remotes](const FakeHttpServer::Request &r) {
        if (r.pathOnly() == "/config/listremotes")
            return FakeHttpServer::Response::json({{"remotes", QJsonArray::fromStringList(remotes)}});
        if (r.pathOnly() == "/core/version")
            return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}});
        return FakeHttpServer::Response::json({});
    });
}

inline ConnectionInfoPtr externalConnection(const QString &name, const QString &address,
                                            const QString &user = QStringLiteral("user"),
                                            const QString &password = QStringLiteral("pw"))
{
    return std::make_shared<ConnectionInfo>(false, false, name, address, user, password, true);
}
