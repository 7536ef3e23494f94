#include "copy/qcopydialog.h"

#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <limits>
#include <memory>

#include "ssh/remotename.h"
#include "ssh/sftpopener.h"
#include "ssh/sftpstats.h"
#include "ssh/sshconnection.h"
#include "ssh/sshsession.h"
#include "ssh/trace.h"
#include "ui_qcopydialog.h"

namespace {
// Bytes written per step. The large reads behind the steps keep the link busy;
// much smaller steps would spend more time on queued calls and write calls than
// a fast link needs for the data.
const int stepSize = 64 * 1024;

// QProgressBar repaints at once on every visible change; a few updates a second
// are all the eye takes in, and the rest of the time goes to the copy.
const qint64 barInterval = 50;

quint64 knownSize(const sftp_file_info &info)
{
    return (info.attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? info.attrs.filesize : 0;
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

template <typename Work> void QCopyDialog::onSession(Work work)
{
    connection->runBlocking([&](SshSession &) { work(); });
}

QCopyDialog::QCopyDialog(SshConnection *connection, const QStringList &files, const QString &destination,
                         QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QCopyDialog)
    , connection(connection)
    , destination(destination)
{
    connection->runBlocking([this](SshSession &owner) { session = &owner; });
    qRegisterMetaType<sftp_file_info>("sftp_file_info");
    ui->setupUi(this);
    connect(this, &QDialog::finished, this, [this] {
        stopped = true;
        // The bars may lag behind the counts by one interval: show where the copy ended.
        showProgress();
    });

    onSession([this] {
        if (session->isConnected())
            sftp = session->own(session->call([this] { return libssh2_sftp_init(session->session()); }));
        if (!sftp) {
            traceMessage("Ошибка запуска SFTP для копирования: %s", session->lastErrorText().constData());
            session->noteFailure();
        }
    });
    if (!sftp) {
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
        return;
    }

    ui->progressBarFile->setMinimum(0);
    ui->progressBarFile->setValue(0);
    ui->progressBarCommon->setMinimum(0);
    ui->progressBarCommon->setValue(0);

    for (const QString &path : files) {
        sftp_file_info info;
        info.path = path;
        this->files.append(info);
    }
    // The stats of all the files go out now, together, and the dialog shows without
    // waiting for them. Their answers are read at the first turn of its event loop,
    // before the first step (which waits for a timer): the overall bar is right
    // from its first move. A path the host could not stat keeps its size unknown;
    // it is learnt when the file is opened.
    const auto stats = std::make_shared<SftpStats>(*session, sftp.get(), files);
    bool sendFailed = false;
    onSession([&] { sendFailed = !stats->send() && session->noteFailure(); });
    if (sendFailed) {
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
        return;
    }
    setBarMaximum(ui->progressBarCommon, 0);
    QMetaObject::invokeMethod(
        this,
        [this, stats] {
            std::optional<QVector<LIBSSH2_SFTP_ATTRIBUTES>> answers;
            bool broken = false;
            onSession([&] {
                answers = stats->collect();
                broken = !answers && session->noteFailure();
            });
            if (broken) {
                reject();
                return;
            }
            for (int i = 0; answers && i < this->files.size(); ++i) {
                this->files[i].attrs = answers->at(i);
                totalSize += knownSize(this->files[i]);
            }
            setBarMaximum(ui->progressBarCommon, totalSize);
        },
        Qt::QueuedConnection);

    connect(this, &QCopyDialog::processcopy, this, &QCopyDialog::process, Qt::QueuedConnection);
    QTimer::singleShot(500, this, &QCopyDialog::delayedstart);
}

QCopyDialog::~QCopyDialog()
{
    // The remote file, then the local one, then the SFTP subsystem; the form last.
    closeCurrentFile();
    if (session)
        onSession([this] { sftp.reset(); });
}

void QCopyDialog::on_pushButton_clicked()
{
    close();
}

void QCopyDialog::delayedstart()
{
    emit processcopy();
}

void QCopyDialog::process()
{
    if (stopped)
        return;
    if (waitedOnHost) {
        // A posted step runs before the input and timers that came in while the
        // previous one waited. A turn without host traffic after each wait lets
        // those through, so the dialog answers within one wait, not two.
        waitedOnHost = false;
        emit processcopy();
        return;
    }
    if (copyStep())
        emit processcopy();
    else
        close();
}

// Each step waits for the host at most once: one close, one open (with an fstat
// when the stat failed) or one large read, so that no step holds the user
// interface for longer than that.
bool QCopyDialog::copyStep()
{
    if (files.isEmpty())
        return false;
    if (fileFinished) {
        files.removeFirst();
        fileFinished = false;
        if (files.isEmpty()) {
            waitedOnHost = bool(handle);
            closeCurrentFile();
        } else {
            // The remote file is closed by the next open, in the same round trip.
            reader.reset(nullptr);
            file.reset();
            onSession([this] { finishedHandle = std::move(handle); });
        }
        return true;
    }
    if (!handle) {
        waitedOnHost = true;
        openNextFile();
        return true;
    }

    const sftp_file_info &info = files.first();
    const quint64 size = knownSize(info);
    if (quint64(fileDone) >= size) {
        fileFinished = true;
        return true;
    }
    const qint64 wanted = qMin<qint64>(stepSize, qint64(size - quint64(fileDone)));
    stepBuffer.resize(int(wanted));
    waitedOnHost = !reader.holds(fileDone);
    qint64 got = 0;
    QByteArray errorText;
    onSession([&] {
        got = reader.readSome(fileDone, stepBuffer.data(), wanted);
        if (got < 0)
            errorText = session->lastErrorText();
    });
    if (got <= 0) {
        // A failed read, or the end of the file before the size it had.
        if (got < 0) {
            traceMessage("Ошибка чтения файла %s по SFTP: %s", qUtf8Printable(info.path), errorText.constData());
            if (endOnBrokenConnection())
                return false;
        }
        showReadError(tr("произошла ошибка чтения файла "), info.path);
        skipCurrentFile();
        return true;
    }

    const QByteArray piece = QByteArray::fromRawData(stepBuffer.constData(), int(got));
    if (!file->write(piece)) {
        showWriteError(file->finalPath());
        skipCurrentFile();
        return true;
    }
    fileDone += piece.size();
    totalDone += piece.size();
    if (quint64(fileDone) >= size) {
        fileFinished = true;
        if (!file->commit())
            showWriteError(file->finalPath());
    }
    if (fileFinished || !barClock.isValid() || barClock.hasExpired(barInterval))
        showProgress();
    return true;
}

bool QCopyDialog::openNextFile()
{
    fileDone = 0;
    fileFinished = false;
    reader.reset(nullptr);
    if (files.isEmpty())
        return false;
    sftp_file_info &info = files.first();

    QByteArray errorText;
    bool opened = false;
    onSession([&] {
        handle = openForReading(*session, sftp.get(), remoteNameBytes(info.path), std::move(finishedHandle));
        opened = handle && learnSize(info);
        if (!opened)
            errorText = session->lastErrorText();
    });
    if (opened)
        showLearntSize();
    if (!opened) {
        traceMessage("Ошибка открытия файла %s по SFTP: %s", qUtf8Printable(info.path), errorText.constData());
        if (endOnBrokenConnection())
            return false;
        showReadError(tr("не удалось открыть файл "), info.path);
        skipCurrentFile();
        return false;
    }
    reader.reset(handle.get(), session);

    const QString name = info.path.split(QLatin1Char('/')).last();
    const QString localPath = QDir(destination).filePath(name);
    if (PartFile::entryExists(localPath) && !mayOverwrite(localPath)) {
        skipCurrentFile();
        return false;
    }
    file = std::make_unique<PartFile>(localPath);
    if (!file->open()) {
        showWriteError(localPath);
        skipCurrentFile();
        return false;
    }
    if (knownSize(info) == 0) {
        // Nothing to wait for: an empty recording is complete at once.
        fileFinished = true;
        if (!file->commit())
            showWriteError(localPath);
    }
    showCurrentFile(info);
    return true;
}

bool QCopyDialog::mayOverwrite(const QString &localPath)
{
    if (overwriteForAll != QMessageBox::NoButton)
        return overwriteForAll == QMessageBox::YesToAll;
    const auto answer = QMessageBox::question(
        this, tr("Перезапись файла"), tr("Хотите перезаписать файл ") + remoteNameForDisplay(localPath),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll);
    if (answer == QMessageBox::YesToAll || answer == QMessageBox::NoToAll)
        overwriteForAll = answer;
    return answer == QMessageBox::Yes || answer == QMessageBox::YesToAll;
}

bool QCopyDialog::endOnBrokenConnection()
{
    bool broken = false;
    onSession([&] { broken = session->noteFailure(); });
    if (!broken)
        return false;
    closeCurrentFile();
    files.clear();
    close();
    return true;
}

// A file whose stat failed takes the size the open handle reports.
bool QCopyDialog::learnSize(sftp_file_info &info)
{
    if (info.attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
        return true;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (session->call([&] { return libssh2_sftp_fstat(handle.get(), &attrs); }) != 0
        || !(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE))
        return false;
    info.attrs = attrs;
    totalSize += attrs.filesize;
    return true;
}

void QCopyDialog::showLearntSize()
{
    setBarMaximum(ui->progressBarCommon, totalSize);
    setBarValue(ui->progressBarCommon, quint64(totalDone), totalSize);
}

void QCopyDialog::showProgress()
{
    barClock.start();
    if (file)
        setBarValue(ui->progressBarFile, quint64(fileDone), knownSize(files.first()));
    setBarValue(ui->progressBarCommon, quint64(totalDone), totalSize);
}

void QCopyDialog::closeCurrentFile()
{
    reader.reset(nullptr);
    if (session && (finishedHandle || handle)) {
        onSession([this] {
            finishedHandle.reset();
            handle.reset();
        });
    }
    file.reset();
}

void QCopyDialog::skipCurrentFile()
{
    if (!files.isEmpty())
        fileFinished = true;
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
    QMessageBox::warning(this, tr("Ошибка чтения файла"), text + remoteNameForDisplay(remotePath), QMessageBox::Ok);
}

void QCopyDialog::showWriteError(const QString &localPath)
{
    QMessageBox::warning(this, tr("Ошибка записи файла"),
                         tr("произошла ошибка записи файла ") + remoteNameForDisplay(localPath), QMessageBox::Ok);
}
