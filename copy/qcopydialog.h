#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScopedPointer>
#include <QStringList>
#include <QVector>

#include <memory>

#include "copy/partfile.h"
#include "copy/sftpfileinfo.h"
#include "ssh/remotefilewindow.h"
#include "ssh/sshhandles.h"

class SshConnection;
class SshSession;

namespace Ui {
class QCopyDialog;
}

// Downloads recordings over an SFTP subsystem of its own into a local folder.
// The copy runs as a chain of queued steps, one per turn of the event loop, so
// that the dialog repaints and Stop is handled between two steps. A file gets its
// name only once all of it has arrived; a connection that fails ends the copy
// without a word of the dialog's own (the main window tells the user).
class QCopyDialog : public QDialog
{
    Q_OBJECT

public:
    // 4 MiB in flight behind each read: more than OpenSSH's sftp keeps by default.
    static constexpr qint64 copyReadSize = 1024 * 1024;

    QCopyDialog(SshConnection *connection, const QStringList &files, const QString &destination,
                QWidget *parent = nullptr);
    ~QCopyDialog() override;

signals:
    void processcopy();

private slots:
    void on_pushButton_clicked();

public slots:
    void process();
    void delayedstart();

private:
    bool openNextFile();
    bool copyStep();
    void closeCurrentFile();
    void skipCurrentFile();
    void showCurrentFile(const sftp_file_info &info);

    bool learnSize(sftp_file_info &info);
    void showLearntSize();
    bool mayOverwrite(const QString &localPath);
    // After a failed libssh2 call: true when the connection failed, which ends the copy.
    bool endOnBrokenConnection();
    void showProgress();
    void showReadError(const QString &text, const QString &remotePath);
    void showWriteError(const QString &localPath);

    const QScopedPointer<Ui::QCopyDialog> ui;
    SftpSessionPtr sftp;
    // Runs a part of the copy that calls the host on the session's thread.
    template <typename Work> void onSession(Work work);

    SshConnection *connection;
    SshSession *session = nullptr;
    SftpHandlePtr handle;
    // The remote file copied last, closed together with opening the next one.
    SftpHandlePtr finishedHandle;
    std::unique_ptr<PartFile> file;
    QVector<sftp_file_info> files;
    QString destination;
    qint64 fileDone = 0;
    qint64 totalDone = 0;

    // Sum of the known sizes: the overall bar's maximum.
    quint64 totalSize = 0;
    // The first entry of files is copied, skipped or failed; the next step closes it.
    bool fileFinished = false;
    // The last step waited for the host.
    bool waitedOnHost = false;
    // Set when the dialog has ended; steps still queued do nothing.
    bool stopped = false;
    // Time since the bars last showed the counts.
    QElapsedTimer barClock;
    // The answer given for all further existing files, or NoButton while none was.
    QMessageBox::StandardButton overwriteForAll = QMessageBox::NoButton;
    RemoteFileWindow reader{copyReadSize};
    QByteArray stepBuffer;
};
