#pragma once

#include <QProcess>
#include <QStringList>

#include <memory>
#include <vector>

// Runs tarn_pref_writer (tests/support/pref_writer.cpp) once for each list
// of `arguments`, the processes writing together: each is started and has
// opened the store ("ready") before any is told to write. "" when every one
// ended with exit code 0, else what went wrong first.
inline QString runPrefWriters(const QList<QStringList> &arguments)
{
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QStringList &args : arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(TARN_TEST_BIN_DIR "/tarn_pref_writer"), args);
        while (!process->canReadLine()) {
            if (!process->waitForReadyRead(60000))
                return QStringLiteral("not ready: ") + args.join(QLatin1Char(' '));
        }
        if (process->readLine().trimmed() != "ready")
            return QStringLiteral("no \"ready\" from: ") + args.join(QLatin1Char(' '));
        writers.push_back(std::move(process));
    }
    for (const auto &w : writers) {
        w->write("go\n");
        if (!w->waitForBytesWritten(10000))
            return QStringLiteral("not told to write: ") + w->arguments().join(QLatin1Char(' '));
    }
    for (const auto &w : writers) {
        if (!w->waitForFinished(120000) || w->exitCode() != 0)
            return QStringLiteral("did not end with exit code 0: ") + w->arguments().join(QLatin1Char(' '));
    }
    return QString();
}
