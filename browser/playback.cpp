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
#include "player/recordingend.h"
#include "player/sshplayer.h"
#include "ssh/remotename.h"

namespace {
const int outputBufferSize = 65536;
const int notifyIntervalMs = 250;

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
    connect(player->recordingEnd(), &RecordingEnd::ended, this, &QTDaraDorirav::recordingEnded);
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
    stopOutputQuietly();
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
    // Playing out its queue, the output reports nothing else until it runs dry.
    player->recordingEnd()->observe(*output);
}

void QTDaraDorirav::startPlayFile(QString fileName, SF_INFO file_info)
{
    startOutput();
    ui->statusBar->showMessage(QStringLiteral("%1 %2 (%3)")
                                   .arg(tr("Проигрывается файл:"), remoteNameForDisplay(fileName),
                                        file_info.channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo")));
}

void QTDaraDorirav::endPlayFile()
{
    qCDebug(lcPlayback) << "endPlayFile state = " << int(output->state());
    player->recordingEnd()->observe(*output);
}

void QTDaraDorirav::stateChanged(QAudio::State state)
{
    qCDebug(lcPlayback) << "notify state = " << int(state);
    if (state == QAudio::IdleState) {
        player->recordingEnd()->observe(*output);
        return;
    }
    // Stopped by the user or by the sound system: the quiet stops of seeking and of
    // going on to the next recording are not reported.
    if (state == QAudio::StoppedState)
        playNext();
}

void QTDaraDorirav::recordingEnded()
{
    stopOutputQuietly();
    playNext();
}

void QTDaraDorirav::playNext()
{
    player->stop();
    if (!playFirstThatOpens(playList, player))
        setPlaying(false);
}

// Starts the output on the reader afresh, dropping whatever it held.
void QTDaraDorirav::startOutput()
{
    stopOutputQuietly();
    output->start(player);
    output->thread()->setPriority(QThread::TimeCriticalPriority);
}

void QTDaraDorirav::stopOutputQuietly()
{
    if (output->state() == QAudio::StoppedState)
        return;
    const QSignalBlocker blocker(output);
    output->stop();
}

qint64 QTDaraDorirav::outputHeldBack() const
{
    const QAudio::State state = output->state();
    if (state != QAudio::ActiveState && state != QAudio::IdleState)
        return 0;
    return qMax(0, output->bufferSize() - output->bytesFree());
}

qint64 QTDaraDorirav::playPosition() const
{
    if (!playing || !player->hasRecording())
        return 0;
    return player->playedFrame(outputHeldBack());
}

void QTDaraDorirav::seekTo(qint64 frame)
{
    if (!playing || !player->hasRecording())
        return;
    frame = qMax<qint64>(frame, 0);
    const qint64 length = player->recordingFrames();
    if ((length > 0 && frame >= length) || !player->seekFrame(frame)) {
        // As if it had played to its end.
        recordingEnded();
        return;
    }
    // The output plays what it holds while the reader waits for the host; then
    // that is dropped.
    player->preread();
    startOutput();
}
