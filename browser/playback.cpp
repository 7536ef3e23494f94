// Playback control of the main window.
#include "browser/qtdaradorirav.h"

void QTDaraDorirav::setUpPlayback() {}
void QTDaraDorirav::setPlaying(bool) {}
bool QTDaraDorirav::startPlayList() { return false; }
void QTDaraDorirav::on_playButton_clicked(bool) {}
void QTDaraDorirav::on_tableWidget_doubleClicked(QModelIndex) {}
void QTDaraDorirav::notified() {}
void QTDaraDorirav::stateChanged(QAudio::State) {}
void QTDaraDorirav::startPlayFile(QString, SF_INFO) {}
void QTDaraDorirav::endPlayFile() {}
