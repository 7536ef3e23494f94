#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScopedPointer>
#include <QStringList>
#include <QVector>

#include <memory>

#include "copy/recordingsink.h"
#include "copy/skippedfiles.h"
#include "copy/sftpfileinfo.h"

class SftpDownload;
class SshConnection;

namespace Ui {
class QCopyDialog;
}

// Downloads recordings into a local folder. The download runs as a job on the
// session's thread (SftpDownload); the dialog only decides about each file (the
// overwrite question, the local file), hands the pieces that arrive to its sink
// (which copies them, or exports them into another format) and shows the
// progress, so it never waits for the host. Its work goes in queued steps, one a
// turn of the event loop: a file taken, one piece handed over, a file ended. A
// file gets its name only once all of it has arrived and the sink is done with
// it; a connection that fails ends the copy, and outcomeText() says how far it
// got.
class QCopyDialog : public QDialog
{
    Q_OBJECT

public:
    QCopyDialog(SshConnection *connection, const QStringList &files, const QString &destination,
                QWidget *parent = nullptr);
    QCopyDialog(SshConnection *connection, const QStringList &files, const QString &destination,
                std::unique_ptr<RecordingSink> sink, QWidget *parent = nullptr);
    ~QCopyDialog() override;

    // Once the copy has ended: how many files were copied, how many left out, and
    // why it ended early.
    QString outcomeText() const;

signals:
    // The dialog asks for its next step.
    void processcopy();
    // The copy has ended: every file is done, or it was stopped, or it failed.
    void copyFinished();

private slots:
    void on_pushButton_clicked();

public slots:
    void process();
    void delayedstart();

private:
    void askForStep();
    void takeNextFile();
    void handOver(const QByteArray &piece);
    void endFile();
    void pieceConsumed(qint64 bytes);
    void sinkFailed(RecordingSink::Failure failure);
    void fileCommitted(bool ok);
    void takeSizes(const QVector<qint64> &sizes);
    void fileOpened(int index, qint64 size);
    void fileNotOpened(int index);
    void pieceReceived(int index, const QByteArray &piece);
    void fileEnded(int index, bool whole);
    void endCopy();
    // The file in progress is given up (the sink told to, unless it has let go
    // of it itself); the copy goes on with the next one.
    void leaveCurrentFile(bool abandon = true);

    bool mayOverwrite(const QString &localPath);
    QMessageBox::StandardButton askOverwrite(const QString &localPath);
    void showProgress();
    void showCurrentFile(const sftp_file_info &info);
    void showReadError(const QString &text, const QString &remotePath);
    void showSkipped();
    void showWriteError(const QString &localPath);

    const QScopedPointer<Ui::QCopyDialog> ui;
    std::unique_ptr<RecordingSink> sink;
    std::shared_ptr<SftpDownload> download;
    QVector<sftp_file_info> files;
    QString destination;
    // The file being copied, or -1 between two files.
    int current = -1;
    // Its local path.
    QString localPath;
    // What has arrived of it and waits to be handed to the sink.
    QList<QByteArray> pending;
    // Bytes handed to the sink that it is not done with yet.
    qint64 inSink = 0;
    // The sink has been asked to give the file its name.
    bool committing = false;
    // All of it has arrived, or as much as will.
    bool currentArrived = false;
    bool currentWhole = false;
    bool stepAsked = false;
    // The file the next step takes.
    int next = 0;
    qint64 fileDone = 0;
    qint64 totalDone = 0;

    // Sum of the known sizes: the overall bar's maximum.
    quint64 totalSize = 0;
    bool sizesKnown = false;
    bool startDelayOver = false;
    // Set when the dialog has ended; whatever arrives later is dropped.
    bool stopped = false;
    // Files that reached their final names.
    int copied = 0;
    // Files left out without a question: they hold no sound.
    SkippedFiles skipped;
    // The connection or SFTP failed before the last file.
    bool linkFailed = false;
    // Time since the bars last showed the counts.
    QElapsedTimer barClock;
    // The answer given for all further existing files, or NoButton while none was.
    QMessageBox::StandardButton overwriteForAll = QMessageBox::NoButton;
};
