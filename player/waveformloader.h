#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

#include "ssh/remotefilewindow.h"
#include "ssh/sshhandles.h"

class ArrivingDecoder;
class SshSession;
class WaveformModel;

// Decodes the recording being played a second time, from its start and as fast as
// the host sends it, into a waveform model. It reads through a handle of its own
// on the reader's SFTP subsystem and works in steps: each step waits for the host
// at most once (closing the last file, opening this one, or one SFTP read), so that
// whoever runs the steps keeps the window and the playback going in between, and
// a silent host costs one time-out.
class WaveformLoader : public QObject
{
    Q_OBJECT

public:
    // Bytes asked for by one read; libssh2 keeps four times that in flight.
    static constexpr qint64 readSize = 256 * 1024;

    WaveformLoader(SshSession *connection, WaveformModel *model, QObject *parent = nullptr);
    ~WaveformLoader() override;

    // Starts over on the recording at path, of that many bytes, over the SFTP
    // subsystem; nothing waits for the host here. The model must have been reset
    // for it.
    void load(LIBSSH2_SFTP *sftp, const QString &path, qint64 size);
    // Stops loading; the model keeps what it has. The file stays open until the
    // next load's first step.
    void stop();
    // Lets go of the file at once: the SFTP subsystem is about to go.
    void release();

    bool isLoading() const { return m_stage != Stage::Idle; }
    // One step; true when more are wanted.
    bool step();

private:
    enum class Stage { Idle, Closing, Opening, Reading };

    // False when the connection failed.
    bool closeFile();
    bool openFile();
    bool readAndDecode();
    // Ends loading; what the model has is all it gets.
    bool finish();

    SshSession *m_connection;
    WaveformModel *m_model;
    LIBSSH2_SFTP *m_sftp = nullptr;
    QString m_path;
    qint64 m_size = 0;
    Stage m_stage = Stage::Idle;
    SftpHandlePtr m_handle;
    RemoteFileWindow m_window{readSize};
    std::unique_ptr<ArrivingDecoder> m_decoder;
    QByteArray m_piece;
    QVector<qint16> m_samples;
};
