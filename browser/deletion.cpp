// Deletion of the selected recordings on the host.
#include "browser/qtdaradorirav.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "browser/statusline.h"
#include "ssh/handover.h"
#include "ssh/remotedeletion.h"
#include "ssh/remotename.h"
#include "ssh/sshconnection.h"

namespace {
// A deletion that takes longer than this says in the status line how far it got.
const qint64 progressAfterMs = 1000;
// Failures named one by one in the message; the rest are counted only.
const int namedFailures = 3;

// "N записей" as the object of a verb: 1 запись, 2 записи, 5 записей, 21 запись.
QString recordingsCount(int count)
{
    const int lastTwo = count % 100;
    const int last = count % 10;
    if (last == 1 && lastTwo != 11)
        return QCoreApplication::translate("QTDaraDorirav", "%1 запись").arg(count);
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return QCoreApplication::translate("QTDaraDorirav", "%1 записи").arg(count);
    return QCoreApplication::translate("QTDaraDorirav", "%1 записей").arg(count);
}

// "из N записей": 1 and 21 take "записи", every other count "записей".
QString ofRecordingsCount(int count)
{
    if (count % 10 == 1 && count % 100 != 11)
        return QCoreApplication::translate("QTDaraDorirav", "%1 записи").arg(count);
    return QCoreApplication::translate("QTDaraDorirav", "%1 записей").arg(count);
}

QString fileNameOf(const QString &path)
{
    return remoteNameForDisplay(path.section(QLatin1Char('/'), -1));
}

// rm says "rm: cannot remove 'path': reason"; the reason is what is new to the user.
QString reasonOf(const QString &complaint)
{
    const int colon = complaint.lastIndexOf(QLatin1String(": "));
    return colon < 0 ? complaint : complaint.mid(colon + 2);
}
} // namespace

void QTDaraDorirav::deleteRemoteFiles(const QStringList &paths)
{
    if (deletion)
        return;
    if (paths.isEmpty()) {
        // Nothing to delete: the table is brought up to date all the same.
        emit deletionFinished(true);
        refreshTable();
        return;
    }
    auto job = SshJob::make<RemoteDeletionJob>(paths);
    deletion = job;
    const auto current = [this, job = job.get()] { return deletion.get() == job; };
    const auto cancelledByUser = [this, job = job.get()] { return cancelledDeletion.get() == job; };
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const int count = paths.size();
    connect(job.get(), &RemoteDeletionJob::progress, this, [this, current, clock, count](int done) {
        if (current() && clock->hasExpired(progressAfterMs))
            showBusy(tr("Удаление: %1 из %2").arg(done).arg(count));
    });
    connect(job.get(), &RemoteDeletionJob::ended, this,
            [this, current, cancelledByUser, count](bool complete, int done, const QStringList &failedPaths,
                                                    const QStringList &reasons, const QString &stopReason) {
                receiveHandedOver();
                if (cancelledByUser()) {
                    deletionCancelled(done - int(failedPaths.size()), count);
                    return;
                }
                if (!current())
                    return;
                letGoOfDeletion();
                if (!failedPaths.isEmpty())
                    reportFailedDeletions(failedPaths, reasons, count);
                emit deletionFinished(complete);
                if (!complete && !connection->isConnected()) {
                    // The table is not refreshed into emptiness: reconnecting shows what the
                    // host holds.
                    statusLine->say(tr("Удаление прервано: связь с сервером потеряна"));
                    return;
                }
                if (!stopReason.isEmpty()) {
                    // Left as it is, so that what is said stays; a refresh shows what went.
                    statusLine->say(tr("Удаление прервано: %1").arg(stopReason));
                    return;
                }
                if (complete)
                    statusLine->sayPassing(
                        tr("Удалено записей: %1").arg(QLocale().toString(done - int(failedPaths.size()))));
                refreshTable();
            });
    connect(job.get(), &SshJob::finished, this, [this, current, cancelledByUser, count] {
        // Cancelled before the host was given any path.
        if (cancelledByUser()) {
            deletionCancelled(0, count);
            return;
        }
        if (!current())
            return;
        letGoOfDeletion();
        statusLine->say(tr("Удаление прервано: связь с сервером потеряна"));
        emit deletionFinished(false);
    });
    busyBar->show();
    cancelButton->show();
    updateActions();
    connection->start(job);
}

void QTDaraDorirav::letGoOfDeletion()
{
    deletion.reset();
    hideBusy();
    updateActions();
}

// The window was freed at the cancel; the batch the host had been given has been
// done since, and only now is the count known.
void QTDaraDorirav::deletionCancelled(int deleted, int count)
{
    cancelledDeletion.reset();
    if (!connection->isConnected()) {
        statusLine->say(tr("Удаление прервано: связь с сервером потеряна"));
        return;
    }
    statusLine->sayPassing(
        tr("Удаление отменено: удалено %1 из %2").arg(QLocale().toString(deleted), QLocale().toString(count)));
    refreshTable();
}

// One message for the whole deletion, the host's reason for the first few.
void QTDaraDorirav::reportFailedDeletions(const QStringList &paths, const QStringList &reasons, int count)
{
    QStringList named;
    for (int i = 0; i < paths.size() && i < namedFailures; ++i)
        named << tr("%1 — %2").arg(fileNameOf(paths.at(i)), reasonOf(reasons.value(i)));
    if (paths.size() > namedFailures)
        named << QStringLiteral("…");
    auto *message = new QMessageBox(QMessageBox::Warning, tr("Удаление"),
                                    tr("Не удалось удалить %1 из %2: %3")
                                        .arg(paths.size())
                                        .arg(ofRecordingsCount(count), named.join(QStringLiteral("; "))),
                                    QMessageBox::Ok, this);
    message->setObjectName(QStringLiteral("deletionFailures"));
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

// Nothing leaves the host for ever on a misclick: the user says yes first.
void QTDaraDorirav::on_deleteButton_clicked()
{
    const QStringList paths = selectedRecordingPaths();
    if (paths.isEmpty())
        return;
    const QString text = paths.size() == 1 ? tr("Удалить с сервера запись %1?").arg(fileNameOf(paths.first()))
                                           : tr("Удалить с сервера %1?").arg(recordingsCount(paths.size()));
    auto *question =
        new QMessageBox(QMessageBox::Question, tr("Удаление"), text, QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("deleteQuestion"));
    question->button(QMessageBox::Yes)->setText(tr("Да"));
    question->button(QMessageBox::No)->setText(tr("Нет"));
    question->setDefaultButton(QMessageBox::No);
    question->setEscapeButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, paths] {
        if (question->clickedButton() == question->button(QMessageBox::Yes))
            deleteRemoteFiles(paths);
    });
    question->open();
}
