#pragma once

#include <QAudio>
#include <QMainWindow>
#include <QModelIndex>
#include <QStringList>

#include <optional>

#include <sndfile.h>

#include "filter/qfilterdialog.h"

class QAudioOutput;
class QTimer;
class SshConnection;
class SSHPlayer;
class WaveformLoader;
class WaveformModel;

namespace Ui {
class QTDaraDorirav;
}

// The main window: directory selector, recording table, command buttons, local tree.
// Playback (playback.cpp), copying (copying.cpp), deletion (deletion.cpp) and
// filtering (filtering.cpp) are implemented in source files of their own.
class QTDaraDorirav : public QMainWindow
{
    Q_OBJECT

public:
    QTDaraDorirav(SshConnection *connection, const QString &address, QWidget *parent = nullptr);
    ~QTDaraDorirav() override;

    // Remote catalogue. A listing cut short gives nothing: part of it is not it.
    std::optional<QStringList> listDirectories(const QString &dirPath);
    std::optional<QStringList> listRecordings(const QString &dirPath);
    // Deletes the files in the order given (deletion.cpp); false when it stopped
    // before the last one.
    bool deleteRemoteFiles(const QStringList &paths);
    void fillDirectoryList();
    QString currentDirPath() const;
    void refreshTable();
    // The remote paths of the selected rows the user can see (rows the filter hides
    // are left out even when select-all covered them), in the order of selection.
    // Playing, copying and deleting all act on exactly these.
    QStringList selectedRecordingPaths() const;

    // Filtering
    bool applyFilter();
    void refreshFilterChoices();
    // Beside the filter button while the filter is applied: how many rows show.
    void showFilterSummary();

    // Playback
    void setPlaying(bool playing);
    bool startPlayList();
    void stopPlayback();
    // Frames of the current recording already played, at its own rate; 0 when
    // nothing plays.
    qint64 playPosition() const;
    // Plays the current recording on from the frame; from its end on, the play list
    // goes on. Nothing when nothing plays.
    void seekTo(qint64 frame);

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_refreshButton_clicked();
    void on_playButton_clicked(bool checked);
    void on_deleteButton_clicked();
    void on_copyButton_clicked();
    void on_tableWidget_doubleClicked(QModelIndex index);
    void on_aboutButton_clicked();
    void on_tableWidget_itemSelectionChanged();
    void on_filterButton_clicked(bool checked);
    void notified();
    void stateChanged(QAudio::State state);
    void startPlayFile(QString fileName, SF_INFO file_info);
    void endPlayFile();
    void on_comboBoxPath_currentIndexChanged(int index);
    void slotShowEvent();
    void on_treeView_doubleClicked(QModelIndex index);
    void on_reconnectButton_clicked();
    void connectionBroken(const QString &reason);
    void on_pauseButton_clicked(bool checked);
    void on_backButton_clicked();
    void on_forwardButton_clicked();

private:
    void setUpPlayback();
    // Enables what needs the host only while the session works, and what playback
    // must not be disturbed by only while nothing plays.
    void updateActions();
    void showConnectionState();

    void startOutput();
    void stopOutputQuietly();
    // Bytes handed to the output that it has not played yet.
    qint64 outputHeldBack() const;
    void recordingEnded();
    void playNext();

    // The player bar.
    void setUpPlayerBar();
    void setPaused(bool paused);
    void seekBy(qint64 seconds);
    void playSelection();
    void showPosition();
    void markPlayingRow(const QString &path);
    void updatePlayerBar();
    void scheduleWaveformStep();
    void loadWaveformStep();

    Ui::QTDaraDorirav *ui;
    SshConnection *connection;
    QString baseTitle;
    QString address;
    bool playing = false;
    bool shownOnce = false;
    QAudioOutput *output = nullptr;
    SSHPlayer *player = nullptr;
    QStringList playList;
    WaveformModel *waveform = nullptr;
    WaveformLoader *waveformLoader = nullptr;
    QTimer *positionTimer = nullptr;
    bool paused = false;
    qint64 pausedFrame = 0;
    // Stopped while paused (a seek, the next recording): it starts on resume.
    bool outputPending = false;
    bool waveformStepPosted = false;
    bool waveformBreathed = false;
    QPersistentModelIndex playingRow;
    QFilterDialog filterDialog;
};
