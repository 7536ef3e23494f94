#include "copy/qcopydialog.h"

#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <limits>

#include "copy/partfile.h"
#include "ssh/handover.h"
#include "ssh/remotename.h"
#include "ssh/sftpdownload.h"
#include "ssh/sshconnection.h"
#include "ui_qcopydialog.h"

namespace {
// QProgressBar repaints at once on every visible change; a few updates a second
// are all the eye takes in, and the rest of the time goes to the copy.
const qint64 barInterval = 50;

quint64 knownSize(const sftp_file_info &info)
{
    return (info.attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? info.attrs.filesize : 0;
}

void setKnownSize(sftp_file_info &info, qint64 size)
{
    info.attrs.flags |= LIBSSH2_SFTP_ATTR_SIZE;
    info.attrs.filesize = libssh2_uint64_t(size);
}

// QProgressBar counts in int: byte counts of 2 GiB and more are divided by the
// smallest power of two that brings the bar's maximum into range.
int scaleShift(quint64 maximum)
{
    int shift = 0;
    while ((maximum >> shift) > quint64(std::numeric_limits<int>::max()))
        ++shift;
    return shift;
}

void setBarMaximum(QProgressBar *bar, quint64 maximum)
{
    bar->setMaximum(int(maximum >> scaleShift(maximum)));
}

void setBarValue(QProgressBar *bar, quint64 value, quint64 maximum)
{
    bar->setValue(int(qMin(value, maximum) >> scaleShift(maximum)));
}

} // namespace

QCopyDialog::QCopyDialog(SshConnection *connection, const QStringList &files, const QString &destination,
                         QWidget *parent)
    : QCopyDialog(connection, files, destination, std::make_unique<CopySink>(), parent)
{}

QCopyDialog::QCopyDialog(SshConnection *connection, const QStringList &files, const QString &destination,
                         std::unique_ptr<RecordingSink> sink, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QCopyDialog)
    , sink(std::move(sink))
    , download(SshJob::make<SftpDownload>(files))
    , destination(destination)
{
    qRegisterMetaType<sftp_file_info>("sftp_file_info");
    ui->setupUi(this);
    setWindowTitle(this->sink->title());
    // Until the first file is open.
    ui->fileName->setText(this->sink->preparingText());
    connect(this, &QDialog::finished, this, &QCopyDialog::endCopy);
    RecordingSink *recordingSink = this->sink.get();
    connect(recordingSink, &RecordingSink::consumed, this, &QCopyDialog::pieceConsumed);
    connect(recordingSink, &RecordingSink::failed, this, &QCopyDialog::sinkFailed);
    connect(recordingSink, &RecordingSink::committed, this, &QCopyDialog::fileCommitted);

    ui->progressBarFile->setMinimum(0);
    ui->progressBarFile->setValue(0);
    ui->progressBarCommon->setMinimum(0);
    ui->progressBarCommon->setValue(0);
    setBarMaximum(ui->progressBarCommon, 0);
    for (const QString &path : files) {
        sftp_file_info info;
        info.path = path;
        this->files.append(info);
    }

    // The stats of all the files go out at once; the first step waits for them
    // as well as for the start pause, so that the overall bar is right from its
    // first move. A path the host could not stat keeps its size unknown until the
    // file is opened.
    SftpDownload *job = download.get();
    connect(job, &SftpDownload::statted, this, &QCopyDialog::takeSizes);
    connect(job, &SftpDownload::opened, this, &QCopyDialog::fileOpened);
    connect(job, &SftpDownload::openFailed, this, &QCopyDialog::fileNotOpened);
    connect(job, &SftpDownload::received, this, &QCopyDialog::pieceReceived);
    connect(job, &SftpDownload::fileEnded, this, &QCopyDialog::fileEnded);
    // The job ends by itself only when SFTP or the connection failed.
    connect(job, &SshJob::finished, this, [this] {
        if (stopped)
            return;
        linkFailed = true;
        close();
    });
    connection->start(download);

    connect(this, &QCopyDialog::processcopy, this, &QCopyDialog::process, Qt::QueuedConnection);
    QTimer::singleShot(500, this, &QCopyDialog::delayedstart);
}

QCopyDialog::~QCopyDialog()
{
    // The job closes the remote file on its own thread; the local one goes with the sink.
    download->cancel();
    if (current >= 0)
        sink->abandon();
}

void QCopyDialog::on_pushButton_clicked()
{
    close();
}

void QCopyDialog::delayedstart()
{
    startDelayOver = true;
    if (sizesKnown)
        askForStep();
}

void QCopyDialog::askForStep()
{
    if (stepAsked)
        return;
    stepAsked = true;
    emit processcopy();
}

void QCopyDialog::takeSizes(const QVector<qint64> &sizes)
{
    receiveHandedOver();
    for (int i = 0; i < files.size() && i < sizes.size(); ++i) {
        if (sizes.at(i) >= 0) {
            setKnownSize(files[i], sizes.at(i));
            totalSize += quint64(sizes.at(i));
        }
    }
    setBarMaximum(ui->progressBarCommon, totalSize);
    sizesKnown = true;
    if (startDelayOver)
        askForStep();
}

void QCopyDialog::process()
{
    stepAsked = false;
    if (stopped)
        return;
    if (current < 0) {
        takeNextFile();
    } else if (!pending.isEmpty()) {
        handOver(pending.takeFirst());
        if (!pending.isEmpty())
            askForStep();
    } else if (currentArrived && inSink == 0 && !committing) {
        endFile();
    }
}

// The next file is decided on here, before the job is asked to open it.
void QCopyDialog::takeNextFile()
{
    if (next >= files.size()) {
        showSkipped();
        close();
        return;
    }
    const int index = next++;
    const QString name = files.at(index).path.split(QLatin1Char('/')).last();
    const QString path = QDir(destination).filePath(sink->localName(name));
    if (PartFile::entryExists(path) && !mayOverwrite(path)) {
        askForStep();
        return;
    }
    if (stopped)
        return;
    if (!sink->begin(path)) {
        showWriteError(path);
        askForStep();
        return;
    }
    localPath = path;
    current = index;
    fileDone = 0;
    download->openFile(index);
}

void QCopyDialog::handOver(const QByteArray &piece)
{
    inSink += piece.size();
    sink->write(piece);
}

// The download goes on as the sink takes the bytes, so that a slow disk or
// encoder never piles a file up in memory.
void QCopyDialog::pieceConsumed(qint64 bytes)
{
    if (stopped || current < 0)
        return;
    inSink -= bytes;
    download->acknowledge(bytes);
    fileDone += bytes;
    totalDone += bytes;
    if (!barClock.isValid() || barClock.hasExpired(barInterval))
        showProgress();
    if (currentArrived && pending.isEmpty() && inSink == 0)
        askForStep();
}

void QCopyDialog::sinkFailed(RecordingSink::Failure failure)
{
    if (stopped || current < 0)
        return;
    const QString remotePath = files.at(current).path;
    const QString path = localPath;
    download->dropFile();
    leaveCurrentFile(false);
    if (failure == RecordingSink::Failure::NotSound)
        skipped.add(remotePath);
    else
        showWriteError(path);
    askForStep();
}

void QCopyDialog::endFile()
{
    showProgress();
    if (currentWhole) {
        committing = true;
        sink->commit();
    } else {
        const QString remotePath = files.at(current).path;
        leaveCurrentFile();
        showReadError(tr("произошла ошибка чтения файла "), remotePath);
        askForStep();
    }
}

void QCopyDialog::fileCommitted(bool ok)
{
    if (stopped || current < 0)
        return;
    const QString path = localPath;
    leaveCurrentFile(false);
    if (ok)
        ++copied;
    else
        showWriteError(path);
    askForStep();
}

void QCopyDialog::fileOpened(int index, qint64 size)
{
    if (stopped || index != current)
        return;
    sink->sizeKnown(size);
    if (!(files.at(index).attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
        setKnownSize(files[index], size);
        totalSize += quint64(size);
        setBarMaximum(ui->progressBarCommon, totalSize);
        setBarValue(ui->progressBarCommon, quint64(totalDone), totalSize);
    }
    showCurrentFile(files.at(index));
}

void QCopyDialog::fileNotOpened(int index)
{
    if (stopped || index != current)
        return;
    leaveCurrentFile();
    showReadError(tr("не удалось открыть файл "), files.at(index).path);
    askForStep();
}

void QCopyDialog::pieceReceived(int index, const QByteArray &piece)
{
    receiveHandedOver();
    if (stopped || index != current) {
        download->acknowledge(piece.size());
        return;
    }
    pending.append(piece);
    askForStep();
}

void QCopyDialog::fileEnded(int index, bool whole)
{
    if (stopped || index != current)
        return;
    currentArrived = true;
    currentWhole = whole;
    askForStep();
}

void QCopyDialog::leaveCurrentFile(bool abandon)
{
    current = -1;
    if (abandon)
        sink->abandon();
    for (const QByteArray &piece : qAsConst(pending))
        download->acknowledge(piece.size());
    download->acknowledge(inSink);
    inSink = 0;
    pending.clear();
    currentArrived = false;
    committing = false;
}

// However the dialog ends: the job is told at once and lets go of the remote
// file on its own thread, so the dialog never waits for the host.
void QCopyDialog::endCopy()
{
    if (stopped)
        return;
    stopped = true;
    download->cancel();
    // The bars may lag behind the counts by one interval: show where the copy ended.
    showProgress();
    emit copyFinished();
}

QString QCopyDialog::outcomeText() const
{
    QString text;
    if (linkFailed)
        text = sink->brokenText(copied, files.size());
    else if (next < files.size() || current >= 0)
        text = sink->stoppedText(copied, files.size());
    else
        text = sink->doneText(copied, files.size());
    if (!skipped.isEmpty())
        text += QStringLiteral("; ") + skipped.note();
    return text;
}

bool QCopyDialog::mayOverwrite(const QString &localPath)
{
    if (overwriteForAll != QMessageBox::NoButton)
        return overwriteForAll == QMessageBox::YesToAll;
    const auto answer = askOverwrite(localPath);
    if (answer == QMessageBox::YesToAll || answer == QMessageBox::NoToAll)
        overwriteForAll = answer;
    return answer == QMessageBox::Yes || answer == QMessageBox::YesToAll;
}

// A stray Enter or Esc keeps the file that is there.
QMessageBox::StandardButton QCopyDialog::askOverwrite(const QString &localPath)
{
    QMessageBox question(QMessageBox::Question, tr("Перезапись файла"),
                         tr("Хотите перезаписать файл ") + remoteNameForDisplay(localPath),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll, this);
    question.setDefaultButton(QMessageBox::No);
    question.setEscapeButton(QMessageBox::No);
    return QMessageBox::StandardButton(question.exec());
}

void QCopyDialog::showProgress()
{
    barClock.start();
    if (current >= 0)
        setBarValue(ui->progressBarFile, quint64(fileDone), knownSize(files.at(current)));
    setBarValue(ui->progressBarCommon, quint64(totalDone), totalSize);
}

void QCopyDialog::showCurrentFile(const sftp_file_info &info)
{
    ui->fileName->setText(remoteNameForDisplay(info.path));
    setBarMaximum(ui->progressBarFile, knownSize(info));
    ui->progressBarFile->setValue(0);
    barClock.start();
}

void QCopyDialog::showReadError(const QString &text, const QString &remotePath)
{
    QMessageBox::warning(this, tr("Ошибка чтения файла"), text + remotePathForDisplay(remotePath), QMessageBox::Ok);
}

void QCopyDialog::showSkipped()
{
    if (!skipped.isEmpty())
        QMessageBox::warning(this, sink->title(), skipped.summary(), QMessageBox::Ok);
}

void QCopyDialog::showWriteError(const QString &localPath)
{
    QMessageBox::warning(this, tr("Ошибка записи файла"),
                         tr("произошла ошибка записи файла ") + remoteNameForDisplay(localPath), QMessageBox::Ok);
}
