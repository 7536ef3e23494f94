// Playback control of the main window and its player bar.
#include "browser/qtdaradorirav.h"
#include "browser/statusline.h"
#include "ui_qtdaradorirav.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QItemSelectionModel>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "player/playbackkeys.h"
#include "player/playbacklog.h"
#include "player/playtime.h"
#include "player/recordingend.h"
#include "player/sshplayer.h"
#include "player/waveformmodel.h"
#include "ssh/remotename.h"
#include "ssh/sshconnection.h"

namespace {
// About a second: PulseAudio starts a stream once it holds a full buffer, and a
// second of a recording of a high rate arrives with the first reads ahead.
const int outputBufferSize = 32768;
const int notifyIntervalMs = 250;
const int positionIntervalMs = 100;
const int skipSeconds = 10;

// The speeds offered, in percent of the recording's own pace.
const struct {
    int percent;
    const char *text;
} speeds[] = {
    {50, QT_TRANSLATE_NOOP("QTDaraDorirav", "0,5×")},  {75, QT_TRANSLATE_NOOP("QTDaraDorirav", "0,75×")},
    {100, QT_TRANSLATE_NOOP("QTDaraDorirav", "1×")},   {125, QT_TRANSLATE_NOOP("QTDaraDorirav", "1,25×")},
    {150, QT_TRANSLATE_NOOP("QTDaraDorirav", "1,5×")}, {200, QT_TRANSLATE_NOOP("QTDaraDorirav", "2×")},
};
const QString speedKey = QStringLiteral("playbackSpeed");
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
    connect(player, &SSHPlayer::seekDone, this, &QTDaraDorirav::soundReady);
    connect(player, &SSHPlayer::playListEnded, this, &QTDaraDorirav::playListFinished);
    // The connection's broken() brings the banner; this stops what plays.
    connect(player, &SSHPlayer::interrupted, this, &QTDaraDorirav::stopPlayback);
    // Sound that ran dry is said at once, not left as a frozen «Проигрывается».
    connect(player, &SSHPlayer::starving, this, [this](bool waitingForHost) {
        if (!playing)
            return;
        if (waitingForHost && !paused)
            statusLine->setPlaying(tr("Ожидание данных от сервера…"));
        else
            showPlayingState();
    });
    connect(player->recordingEnd(), &RecordingEnd::ended, this, &QTDaraDorirav::recordingEnded);

    setUpPlayerBar();
}

void QTDaraDorirav::setUpPlayerBar()
{
    waveform = new WaveformModel(this);
    connect(player, &SSHPlayer::waveformPiece, waveform, &WaveformModel::appendPiece);
    ui->waveformView->setModel(waveform);
    connect(ui->waveformView, &WaveformView::seekRequested, this, &QTDaraDorirav::seekTo);

    positionTimer = new QTimer(this);
    positionTimer->setInterval(positionIntervalMs);
    connect(positionTimer, &QTimer::timeout, this, &QTDaraDorirav::showPosition);

    auto *keys = new PlaybackKeys(this);
    const QList<QWidget *> watched = {ui->tableWidget,   ui->playerBar, ui->pauseButton, ui->backButton,
                                      ui->forwardButton, ui->speedBox,  ui->waveformView};
    for (QWidget *widget : watched)
        keys->watch(widget);
    connect(keys, &PlaybackKeys::pauseToggled, ui->pauseButton, &QPushButton::click);
    connect(keys, &PlaybackKeys::moveRequested, this, [this](int seconds) { seekBy(seconds); });
    connect(keys, &PlaybackKeys::playRequested, this, &QTDaraDorirav::playSelection);

    setUpSpeedBox();
}

// The speed chosen last, as a factor in the settings (1.5).
void QTDaraDorirav::setUpSpeedBox()
{
    const int saved = qRound(QSettings().value(speedKey, 1.0).toDouble() * 100);
    const QSignalBlocker blocker(ui->speedBox);
    for (const auto &speed : speeds)
        ui->speedBox->addItem(tr(speed.text), speed.percent);
    const int index = ui->speedBox->findData(saved);
    ui->speedBox->setCurrentIndex(index >= 0 ? index : ui->speedBox->findData(100));
    player->setSpeed(ui->speedBox->currentData().toInt(), 0);
}

void QTDaraDorirav::on_speedBox_currentIndexChanged(int index)
{
    const int percent = ui->speedBox->itemData(index).toInt();
    if (percent <= 0)
        return;
    QSettings().setValue(speedKey, percent / 100.0);
    player->setSpeed(percent, playPosition());
}

void QTDaraDorirav::setPlaying(bool playing)
{
    this->playing = playing;
    // Playback starting or ending clears the line; the playing line follows.
    statusLine->clear();
    ui->playButton->setText(playing ? tr("Остановить") : tr("Проиграть"));
    updateActions();
    ui->playButton->setChecked(playing);
    paused = false;
    outputPending = false;
    playingFile.clear();
    ui->pauseButton->setChecked(false);
    ui->pauseButton->setText(tr("Пауза"));
    if (playing) {
        positionTimer->start();
    } else {
        positionTimer->stop();
        waveform->clear();
        markPlayingRow(QString());
    }
    updatePlayerBar();
    showPosition();
}

void QTDaraDorirav::stopPlayback()
{
    player->stop();
    stopOutputQuietly();
    if (playing)
        setPlaying(false);
}

bool QTDaraDorirav::startPlayList()
{
    const QStringList paths = selectedRecordingPaths();
    if (paths.isEmpty())
        return false;
    player->play(paths);
    return true;
}

void QTDaraDorirav::playListFinished()
{
    stopOutputQuietly();
    if (playing)
        setPlaying(false);
    emit playListEnded();
}

void QTDaraDorirav::on_playButton_clicked(bool checked)
{
    if (checked) {
        setPlaying(true);
        if (!startPlayList())
            setPlaying(false);
        return;
    }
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

// Enter: the selected rows, whatever plays now.
void QTDaraDorirav::playSelection()
{
    if (!ui->playButton->isEnabled() || selectedRecordingPaths().isEmpty())
        return;
    if (playing)
        stopPlayback();
    on_playButton_clicked(true);
}

void QTDaraDorirav::notified()
{
    qCDebug(lcPlayback) << "bytesFree = " << output->bytesFree() << ", "
                        << "elapsedUSecs = " << output->elapsedUSecs() << ", "
                        << "processedUSecs = " << output->processedUSecs();
    if (output->state() == QAudio::StoppedState)
        return;
    // Playing out its queue, the output reports nothing else until it runs dry.
    player->recordingEnd()->observe(*output);
}

void QTDaraDorirav::startPlayFile(QString fileName, SF_INFO file_info)
{
    pausedFrame = 0;
    startOutput();
    playingFile = QStringLiteral("%1 (%2)").arg(
        remotePathForDisplay(fileName), file_info.channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
    showPlayingState();
    waveform->reset(player->recordingFrames(), file_info.channels);
    markPlayingRow(fileName);
    updatePlayerBar();
    showPosition();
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
        player->recordingEnd()->outputRanDry();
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
    // playListFinished follows when none is left.
    if (player->isPlayingList())
        player->next();
    else if (playing)
        setPlaying(false);
}

void QTDaraDorirav::soundReady()
{
    // At a new speed, what the output played meanwhile is not heard again.
    player->goOnFrom(playPosition());
    startOutput();
}

// Starts the output on the reader afresh, dropping whatever it held; while paused
// it stays stopped until resumed.
void QTDaraDorirav::startOutput()
{
    stopOutputQuietly();
    outputPending = paused;
    if (paused)
        return;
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
    // A suspended output tells nothing of its queue.
    if (paused)
        return pausedFrame;
    return player->playedFrame(outputHeldBack());
}

void QTDaraDorirav::seekTo(qint64 frame)
{
    // Played on without the host, the recording has nothing to seek with.
    if (!playing || !player->hasRecording() || !player->isPlayingList())
        return;
    frame = qMax<qint64>(frame, 0);
    const qint64 length = player->recordingFrames();
    if ((length > 0 && frame >= length) || !player->seekFrame(frame)) {
        // As if it had played to its end.
        recordingEnded();
        return;
    }
    // The output plays on what it holds until the sound from there is ready
    // (seekDone), which starts it afresh.
    if (paused)
        pausedFrame = frame;
    showPosition();
}

void QTDaraDorirav::seekBy(qint64 seconds)
{
    if (playing)
        seekTo(playPosition() + seconds * player->recordingRate());
}

void QTDaraDorirav::on_backButton_clicked()
{
    seekBy(-skipSeconds);
}

void QTDaraDorirav::on_forwardButton_clicked()
{
    seekBy(skipSeconds);
}

void QTDaraDorirav::on_pauseButton_clicked(bool checked)
{
    setPaused(checked);
}

void QTDaraDorirav::setPaused(bool on)
{
    if (playing && on != paused) {
        if (on) {
            pausedFrame = playPosition();
            paused = true;
            if (output->state() == QAudio::ActiveState || output->state() == QAudio::IdleState)
                output->suspend();
        } else {
            paused = false;
            if (outputPending)
                startOutput();
            else if (output->state() == QAudio::SuspendedState)
                output->resume();
        }
    }
    ui->pauseButton->setChecked(paused);
    showPlayingState();
    showPosition();
}

// The status line and the pause button say whether the sound goes on.
void QTDaraDorirav::showPlayingState()
{
    ui->pauseButton->setText(paused ? tr("Продолжить") : tr("Пауза"));
    if (playing && !playingFile.isEmpty())
        statusLine->setPlaying(
            QStringLiteral("%1 %2").arg(paused ? tr("Пауза:") : tr("Проигрывается файл:"), playingFile));
}

void QTDaraDorirav::showPosition()
{
    const qint64 rate = qMax(1, player->recordingRate());
    const qint64 length = playing ? player->recordingFrames() : 0;
    const qint64 frame = playPosition();
    ui->positionLabel->setText(QStringLiteral("%1 / %2").arg(playTimeText(frame / rate), playTimeText(length / rate)));
    ui->waveformView->setCursorFrame(frame);
}

void QTDaraDorirav::updatePlayerBar()
{
    const QList<QWidget *> controls = {ui->pauseButton, ui->backButton, ui->forwardButton, ui->positionLabel,
                                       ui->waveformView};
    for (QWidget *widget : controls)
        widget->setEnabled(playing);
}

// Bold with a play sign on the row of the recording at path; items move with their
// rows when the table is sorted, so the mark does too.
void QTDaraDorirav::markPlayingRow(const QString &path)
{
    QTableWidget *table = ui->tableWidget;
    QList<QTableWidgetItem *> items;
    if (playingRow.isValid()) {
        for (int column = 0; column < table->columnCount(); ++column)
            items << table->item(playingRow.row(), column);
    }
    for (QTableWidgetItem *item : items) {
        if (item) {
            item->setData(Qt::FontRole, QVariant());
            item->setData(Qt::DecorationRole, QVariant());
        }
    }
    playingRow = QPersistentModelIndex();

    if (path.isEmpty())
        return;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (recordingPath(row) != path)
            continue;
        playingRow = QPersistentModelIndex(table->model()->index(row, 0));
        items.clear();
        for (int column = 0; column < table->columnCount(); ++column)
            items << table->item(row, column);
        break;
    }
    if (!playingRow.isValid())
        return;
    QFont bold;
    bold.setBold(true);
    for (QTableWidgetItem *item : items) {
        if (item)
            item->setFont(bold);
    }
    if (items.value(0))
        items.value(0)->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
}
