// Deletion of the selected recordings on the host.
#include "browser/qtdaradorirav.h"
#include "browser/waitcursor.h"

#include <QElapsedTimer>
#include <QStatusBar>

#include "ssh/remotedeletion.h"
#include "ssh/sshconnection.h"

namespace {
// A deletion that takes longer than this says in the status line how far it got.
const qint64 progressAfterMs = 1000;
} // namespace

bool QTDaraDorirav::deleteRemoteFiles(const QStringList &paths)
{
    RemoteDeletion deletion(*connection, paths);
    QElapsedTimer clock;
    clock.start();
    bool told = false;
    deletion.setProgressHandler([&](int done) {
        if (!told && !clock.hasExpired(progressAfterMs))
            return;
        told = true;
        // Painted at once: the window takes no events until the deletion ends.
        statusBar()->showMessage(tr("Удаление: %1 из %2").arg(done).arg(paths.size()));
        statusBar()->repaint();
    });
    const bool complete = deletion.run();
    if (told)
        statusBar()->clearMessage();
    return complete;
}

void QTDaraDorirav::on_deleteButton_clicked()
{
    WaitCursor waitCursor;
    if (!deleteRemoteFiles(selectedRecordingPaths()) && connection->isBroken()) {
        // The table is not refreshed into emptiness: reconnecting shows what the
        // host holds.
        statusBar()->showMessage(tr("Удаление прервано: связь с сервером потеряна"));
        return;
    }
    refreshTable();
}
