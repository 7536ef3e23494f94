// Deletion of the selected recordings on the host.
#include "browser/qtdaradorirav.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "ssh/remotedeletion.h"
#include "ssh/sshconnection.h"

namespace {
// A deletion that takes longer than this says in the status line how far it got.
const qint64 progressAfterMs = 1000;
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
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const int count = paths.size();
    connect(job.get(), &RemoteDeletionJob::progress, this, [this, current, clock, count](int done) {
        if (current() && clock->hasExpired(progressAfterMs))
            showBusy(tr("Удаление: %1 из %2").arg(done).arg(count));
    });
    connect(job.get(), &RemoteDeletionJob::ended, this, [this, current](bool complete) {
        if (!current())
            return;
        deletion.reset();
        hideBusy();
        updateActions();
        emit deletionFinished(complete);
        if (!complete && !connection->isConnected()) {
            // The table is not refreshed into emptiness: reconnecting shows what the
            // host holds.
            statusBar()->showMessage(tr("Удаление прервано: связь с сервером потеряна"));
            return;
        }
        refreshTable();
    });
    connect(job.get(), &SshJob::finished, this, [this, current] {
        if (!current())
            return;
        deletion.reset();
        hideBusy();
        updateActions();
        statusBar()->showMessage(tr("Удаление прервано: связь с сервером потеряна"));
        emit deletionFinished(false);
    });
    busyBar->show();
    cancelButton->show();
    updateActions();
    connection->start(job);
}

void QTDaraDorirav::on_deleteButton_clicked()
{
    deleteRemoteFiles(selectedRecordingPaths());
}
