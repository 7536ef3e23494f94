#pragma once

#include <QAudio>
#include <QMainWindow>
#include <QModelIndex>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <sndfile.h>

#include "browser/search.h"
#include "filter/qfilterdialog.h"

class FilterChoices;
class QAudioOutput;
class QElapsedTimer;
class QProgressBar;
class QPushButton;
class QTimer;
class RemoteDeletionJob;
class CommandWait;
class RemoteListing;
class SearchDialog;
class SshConnection;
class SSHPlayer;
class StatusLine;
class WaveformModel;
class WindowLogin;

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

    // The commands that list the remote catalogue.
    static QString directoriesCommand(const QString &dirPath);
    static QString recordingsCommand(const QString &dirPath);
    // Deletes the files in the order given (deletion.cpp); deletionFinished()
    // follows.
    void deleteRemoteFiles(const QStringList &paths);
    // Lists the directories anew; directoriesListed() follows.
    void fillDirectoryList();
    // The directory the selector shows, which the next listing lists.
    QString currentDirPath() const;
    // The directory the rows in the table came from (search results: see
    // recordingPath).
    QString rowsDirPath() const;
    // The remote path of the row's recording; each search result has its own
    // directory.
    QString recordingPath(int row) const;
    // Lists the current directory and fills the table with its rows as they come;
    // the rows shown before stay until the listing has arrived whole.
    // tableRefreshed() follows.
    void refreshTable();
    // Ends the listing or deletion in progress at once; the rows stay as they were.
    void cancelWork();
    bool isBusy() const;
    // The remote paths of the selected rows the user can see (rows the filter hides
    // are left out even when select-all covered them), in the order of selection.
    // Playing, copying and deleting all act on exactly these.
    QStringList selectedRecordingPaths() const;
    // Puts the selected calls on the clipboard, a line of text each.
    void copySelectedCalls();

    // Search (searching.cpp): lists the recordings of every directory that meet
    // the criteria in the table, with their directories; tableRefreshed() follows.
    // Refresh repeats it until a directory is chosen.
    void search(const SearchCriteria &criteria);
    bool showsSearchResults() const;
    // Of a search result, the item in column 0 holds its directory as the selector
    // names it, and the last column shows it.
    static constexpr int directoryRole = Qt::UserRole + 1;
    static constexpr int directoryColumn = 5;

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

signals:
    // A refresh has ended: true when the table shows the directory's rows as the
    // host has them now, false when it failed or was cancelled.
    void tableRefreshed(bool updated);
    // The directory selector has been filled anew, or the listing failed.
    void directoriesListed(bool updated);
    // A deletion has ended (the refresh after it follows).
    void deletionFinished(bool complete);
    // A reconnect has ended, with the session up or not.
    void reconnectFinished(bool connected);
    // A switch of host has ended: true when the window now shows the new host,
    // false when the user gave it up and the session is the one before.
    void hostSwitchFinished(bool switched);
    // The play list has been played to its end (not when stopped, nor when the
    // link failed).
    void playListEnded();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_refreshButton_clicked();
    void on_playButton_clicked(bool checked);
    void on_deleteButton_clicked();
    void on_copyButton_clicked();
    void on_exportButton_clicked();
    void on_tableWidget_doubleClicked(QModelIndex index);
    void on_aboutButton_clicked();
    void on_tableWidget_itemSelectionChanged();
    void on_filterButton_clicked(bool checked);
    void on_searchButton_clicked();
    void notified();
    void stateChanged(QAudio::State state);
    void startPlayFile(QString fileName, SF_INFO file_info);
    void endPlayFile();
    void on_comboBoxPath_currentIndexChanged(int index);
    void slotShowEvent();
    void on_treeView_doubleClicked(QModelIndex index);
    void on_reconnectButton_clicked();
    void on_switchHostButton_clicked();
    void connectionBroken(const QString &reason);
    void on_pauseButton_clicked(bool checked);
    void on_backButton_clicked();
    void on_forwardButton_clicked();
    void on_speedBox_currentIndexChanged(int index);

private:
    // The selected rows the user can see, in the order of selection.
    QVector<int> selectedVisibleRows() const;
    void setUpBusyIndicator();
    // The folder current in the local tree, or the folder holding the current
    // file; empty when the tree has no current entry.
    QString chosenLocalFolder() const;
    void showBusy(const QString &text);
    void hideBusy();
    void listingFailed(const QString &text);
    void fillDirectories(const QStringList &entries);
    void startFilling(const QStringList &lines, const QVariant &directory);
    void abandonFilling();
    void fillStep();
    // Removes the table's rows from the end until none is left or the turn's time
    // is spent; true when the table is empty.
    bool emptyTableWithin(const QElapsedTimer &turn);
    // The empty table takes the columns of the rows to come, sorting on.
    void prepareForRows();
    // Puts the pending rows in until all are in or the turn's time is spent.
    void insertRowsWithin(const QElapsedTimer &turn);
    void finishFilling();
    void fitColumns();
    void offerFilterChoices(const FilterChoices &choices);
    // The selector's item for the search results, while the table shows them or a
    // search runs.
    void offerResultsItem();
    void dropResultsItem();
    void showFoundSummary();
    // The data of the selector's results item: never a directory's, which begins
    // with "/".
    static QVariant resultsItemData();
    void returnSelectorToRows();
    void reconnected();
    void reconnectFailed(const QString &reason);
    // The window's ties to its session; made again when the host changes.
    void attachConnection();
    // Asks for a login over the window; `done` is told how it ended.
    void askForLogin(SshConnection &target, const QString &reason, std::function<void(bool, QString)> done);
    void switchTo(std::unique_ptr<SshConnection> fresh, const QString &newAddress);
    void reportFailedDeletions(const QStringList &paths, const QStringList &reasons, int count);
    void deletionCancelled(int deleted, int count);
    // The deletion in progress has ended: what it held back is free again.
    void letGoOfDeletion();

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
    void playListFinished();

    // The player bar.
    void setUpPlayerBar();
    void setUpSpeedBox();
    // The sound from a seek or at a new speed is ready: the output starts on it.
    void soundReady();
    void setPaused(bool paused);
    void seekBy(qint64 seconds);
    void playSelection();
    void showPosition();
    void markPlayingRow(const QString &path);
    void updatePlayerBar();
    void showPlayingState();

    Ui::QTDaraDorirav *ui;
    SshConnection *connection;
    // The session of a host switched to, which the window owns (the first one is
    // its maker's).
    std::unique_ptr<SshConnection> ownedConnection;
    // The session being logged into while the user switches host.
    std::unique_ptr<SshConnection> switchCandidate;
    WindowLogin *pendingLogin = nullptr;
    std::shared_ptr<RemoteListing> directoryListing;
    std::shared_ptr<RemoteListing> recordingListing;
    std::shared_ptr<RemoteDeletionJob> deletion;
    // Cancelled by the user, waiting for the host to finish the batch it was given.
    std::shared_ptr<RemoteDeletionJob> cancelledDeletion;
    // The listing being put into the table, a step at a time, after the rows before it
    // have gone.
    QStringList pendingLines;
    int pendingNext = 0;
    bool rowsDue = false;
    bool preparedForRows = false;
    bool choicesTaken = false;
    std::unique_ptr<FilterChoices> pendingChoices;
    // Per column, the longest text of the rows put in so far.
    std::array<QString, 6> longestTexts;
    QTimer *fillTimer = nullptr;
    QVariant rowsDirectory;
    // The table is listed once the directories have come.
    bool tableDueAfterDirectories = false;
    bool reconnecting = false;
    StatusLine *statusLine = nullptr;
    QProgressBar *busyBar = nullptr;
    CommandWait *commandWait = nullptr;
    QPushButton *cancelButton = nullptr;
    QString baseTitle;
    QString address;
    bool playing = false;
    bool shownOnce = false;
    QAudioOutput *output = nullptr;
    SSHPlayer *player = nullptr;
    WaveformModel *waveform = nullptr;
    QTimer *positionTimer = nullptr;
    bool paused = false;
    // The recording that plays as the status line names it.
    QString playingFile;
    qint64 pausedFrame = 0;
    // Stopped while paused (a seek, the next recording): it starts on resume.
    bool outputPending = false;
    QPersistentModelIndex playingRow;
    QFilterDialog filterDialog;
    SearchDialog *searchDialog = nullptr;
    // The search that the results item of the selector lists.
    SearchCriteria searchCriteria;
};
