// Playback control of the main window.
#include "browser/qtdaradorirav.h"
#include "ui_qtdaradorirav.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QThread>

#include "player/playbacklog.h"
#include "player/sshplayer.h"
#include "ssh/remotename.h"

namespace {
const int outputBufferSize = 65536;
const int notifyIntervalMs = 500;

// Starts the first path of the list that the reader can open, taking the paths
// tried off the list.
bool playFirstThatOpens(QStringList &list, SSHPlayer *player)
{
    while (!list.isEmpty()) {
        if (player->play(list.takeFirst()))
            return true;
        qCDebug(lcPlayback) << "error open ssh file";
    }
    return false;
}
} // namespace

void QTDaraDorirav::setUpPlayback()
{
    QAudioFormat format;
    format.setSampleRate(SSHPlayer::outputRate);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);

    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (!device.isFormatSupported(format)) {
        qWarning() << "Default format not supported - trying to use nearest";
        format = device.nearestFormat(format);
    }

    output = new QAudioOutput(device, format, this);
    output->setBufferSize(outputBufferSize);
    output->setNotifyInterval(notifyIntervalMs);
    connect(output, &QAudioOutput::notify, this, &QTDaraDorirav::notified);
    connect(output, &QAudioOutput::stateChanged, this, &QTDaraDorirav::stateChanged);

    player = new SSHPlayer(connection, this);
    connect(player, &SSHPlayer::startPlayFile, this, &QTDaraDorirav::startPlayFile);
    // Never stop the output from inside its own pull, where the reader emits this.
    connect(player, &SSHPlayer::endPlayFile, this, &QTDaraDorirav::endPlayFile, Qt::QueuedConnection);
}

void QTDaraDorirav::setPlaying(bool playing)
{
    this->playing = playing;
    ui->statusBar->clearMessage();
    ui->playButton->setText(playing ? tr("Остановить") : tr("Проиграть"));
    updateActions();
    ui->playButton->setChecked(playing);
}

void QTDaraDorirav::stopPlayback()
{
    playList.clear();
    player->stop();
    if (output->state() != QAudio::StoppedState) {
        const QSignalBlocker blocker(output);
        output->stop();
    }
    if (playing)
        setPlaying(false);
}

bool QTDaraDorirav::startPlayList()
{
    playList = selectedRecordingPaths();
    return playFirstThatOpens(playList, player);
}

void QTDaraDorirav::on_playButton_clicked(bool checked)
{
    ui->statusBar->clearMessage();
    if (checked) {
        setPlaying(true);
        if (!startPlayList())
            setPlaying(false);
        return;
    }
    playList.clear();
    player->stop();
    if (output->state() != QAudio::StoppedState)
        output->stop(); // its stopped report brings the controls back
    else
        setPlaying(false);
}

void QTDaraDorirav::on_tableWidget_doubleClicked(QModelIndex)
{
    on_playButton_clicked(!ui->playButton->isChecked());
}

void QTDaraDorirav::notified()
{
    qCDebug(lcPlayback) << "bytesFree = " << output->bytesFree() << ", "
                        << "elapsedUSecs = " << output->elapsedUSecs() << ", "
                        << "processedUSecs = " << output->processedUSecs();
    if (output->state() == QAudio::StoppedState)
        return;
    player->preread();
    // The end of a recording is the output running idle once it has played all of
    // it. Should the sound server never start a stream, do not wait for ever: give
    // up well after everything written could have been played.
    const qint64 bufferUSecs = output->format().durationForBytes(output->bufferSize());
    if (player->atEnd() && output->elapsedUSecs() > output->processedUSecs() + bufferUSecs + 1000000)
        output->stop();
}

void QTDaraDorirav::startPlayFile(QString fileName, SF_INFO file_info)
{
    if (output->state() != QAudio::StoppedState) {
        // Stopping a running output to restart it is not the end of this recording.
        const QSignalBlocker blocker(output);
        output->stop();
    }
    output->start(player);
    output->thread()->setPriority(QThread::TimeCriticalPriority);
    ui->statusBar->showMessage(QStringLiteral("%1 %2 (%3)")
                                   .arg(tr("Проигрывается файл:"), remoteNameForDisplay(fileName),
                                        file_info.channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo")));
}

void QTDaraDorirav::endPlayFile()
{
    qCDebug(lcPlayback) << "endPlayFile state = " << int(output->state());
    // The reader has handed out its last byte, but the output still holds up to a
    // buffer of it: stopping now would cut that off. An output that plays it out
    // reports idle, and stateChanged goes on from there; one that is idle already
    // has played everything.
    if (output->state() != QAudio::StoppedState && output->state() != QAudio::ActiveState && player->atEnd())
        output->stop();
}

void QTDaraDorirav::stateChanged(QAudio::State state)
{
    qCDebug(lcPlayback) << "notify state = " << int(state);
    if (state == QAudio::IdleState) {
        // Running dry while the recording is still being decoded is an underrun,
        // not its end.
        if (player->atEnd())
            output->stop(); // the stopped report, handled nested, goes on with the list
        return;
    }
    if (state != QAudio::StoppedState)
        return;
    player->stop();
    if (!playFirstThatOpens(playList, player))
        setPlaying(false);
}
