/*
 * Copies remote files over SFTP in small steps, reporting sizes, pieces and file ends by signals.
 * The first steps start the subsystem and collect the stats; after that each step carries out one
 * queued command or reads one piece of the current file. Commands and acknowledgements may come
 * from other threads, through a locked queue and an atomic counter, and each wakes the job. The
 * remaining state belongs to the steps. Reading stops while too many bytes are unacknowledged.
 */
#include "ssh/sftpdownload.h"

#include <QElapsedTimer>

#include <mutex>

#include "ssh/handover.h"
#include "ssh/remotename.h"
#include "ssh/sftpopener.h"
#include "ssh/sftpstats.h"
#include "ssh/sshsession.h"
#include "ssh/trace.h"

SftpDownload::SftpDownload(const QStringList &paths)
    : m_paths(paths)
    , m_sizes(paths.size(), -1)
{
    // Lets the sizes travel in a queued signal, which Qt needs when the receiver lives in another
    // thread.
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
}

SftpDownload::~SftpDownload() = default;

void SftpDownload::openFile(int index)
{
    push(Command{index});
}

void SftpDownload::dropFile()
{
    push(Command{-1});
}

void SftpDownload::acknowledge(qint64 bytes)
{
    m_acknowledged += bytes;
    wake();
}

void SftpDownload::push(Command command)
{
    {
        const std::lock_guard<std::mutex> locker(m_commandLock);
        m_commands.push_back(command);
    }
    // The command is in the queue before the job is woken, so the step that follows finds it.
    wake();
}

bool SftpDownload::take(Command &command)
{
    const std::lock_guard<std::mutex> locker(m_commandLock);
    if (m_commands.empty())
        return false;
    command = m_commands.front();
    m_commands.pop_front();
    return true;
}

SshJob::Next SftpDownload::step(SshSession &session)
{
    if (!m_sftp)
        return startSftp(session);
    if (!m_statted)
        return collectStats(session);
    Command command;
    // Commands come before reading, so an open or a drop takes effect before the next piece of the
    // old file is read.
    if (take(command)) {
        if (command.open >= 0 && command.open < m_paths.size())
            return open(session, command.open);
        m_reader.reset(nullptr);
        m_current = -1;
        return Next::Step;
    }
    // With 20 MiB sent and 12 MiB acknowledged the job idles at exactly 8 MiB ahead, until
    // acknowledge() wakes it. Both counters run across all files and are not reset by an open or a
    // drop, so pieces of a dropped file must be acknowledged too, or the allowance stays smaller
    // for good.
    if (m_current < 0 || m_sent - m_acknowledged.load() >= maxAhead) {
        m_pace.pause();
        return Next::Idle;
    }
    return readPiece(session);
}

SshJob::Next SftpDownload::startSftp(SshSession &session)
{
    if (session.isConnected())
        m_sftp = session.own(session.call([&] { return libssh2_sftp_init(session.session()); }));
    if (!m_sftp) {
        traceMessage("Ошибка запуска SFTP для копирования: %s", session.lastErrorText().constData());
        session.noteFailure();
        return Next::Done;
    }
    // The stats go out now and their answers are read in the next step.
    m_stats = std::make_unique<SftpStats>(session, m_sftp.get(), m_paths);
    // A failed send ends the job just when noteFailure() returns true; otherwise the next step
    // still collects.
    if (!m_stats->send() && session.noteFailure())
        return Next::Done;
    return Next::Step;
}

SshJob::Next SftpDownload::collectStats(SshSession &session)
{
    const std::optional<QVector<LIBSSH2_SFTP_ATTRIBUTES>> answers = m_stats->collect();
    m_stats.reset();
    // Missing answers alone are no reason to stop: the sizes stay -1, statted() still goes out,
    // and each open asks for the size itself.
    if (!answers && session.noteFailure())
        return Next::Done;
    m_statted = true;
    for (int i = 0; answers && i < m_paths.size(); ++i) {
        const LIBSSH2_SFTP_ATTRIBUTES &attrs = answers->at(i);
        if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
            m_sizes[i] = qint64(attrs.filesize);
    }
    emitHandedOver([&] { emit statted(m_sizes); });
    return Next::Step;
}

SshJob::Next SftpDownload::open(SshSession &session, int index)
{
    // The reader works on the raw handle, so it lets go before that handle is passed on below to
    // be closed.
    m_reader.reset(nullptr);
    m_current = -1;
    const QString &path = m_paths.at(index);
    // An open is one round trip: the link's, as long as nothing is in flight before it.
    QElapsedTimer roundTrip;
    roundTrip.start();
    m_handle = openForReading(session, m_sftp.get(), remoteNameBytes(path), std::move(m_handle));
    m_pace.noteRoundTrip(roundTrip.elapsed());
    // An empty file has size 0 and counts as opened; -1 stands for no handle or no known size.
    const qint64 size = m_handle ? sizeOfOpenFile(session, index) : -1;
    if (size < 0) {
        traceMessage("Ошибка открытия файла %s по SFTP: %s", qUtf8Printable(path), session.lastErrorText().constData());
        if (session.noteFailure())
            return Next::Done;
        emit openFailed(index);
        return Next::Step;
    }
    m_current = index;
    m_size = size;
    m_done = 0;
    m_reader.reset(m_handle.get(), &session);
    emit opened(index, size);
    return Next::Step;
}

// A file whose stat failed takes the size the open handle reports.
qint64 SftpDownload::sizeOfOpenFile(SshSession &session, int index)
{
    // A size known from the stats saves the round trip of asking the open handle.
    if (m_sizes.at(index) >= 0)
        return m_sizes.at(index);
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (session.call([&] { return libssh2_sftp_fstat(m_handle.get(), &attrs); }) != 0
        || !(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE))
        return -1;
    return qint64(attrs.filesize);
}

// Never waits for the host: what the window holds, or what one large read brought
// once it has come, and whatever else that read brought.
SshJob::Next SftpDownload::readPiece(SshSession &session)
{
    // Reached by an empty file, which ends whole without a piece; other files end right after
    // their last piece.
    if (m_done >= m_size) {
        endFile(true);
        return Next::Step;
    }
    const qint64 wanted = qMin<qint64>(pieceSize, m_size - m_done);
    // A quarter of the pace's amount, capped at 1 MiB: 2 MiB in flight gives a window of 512 KiB,
    // and from 4 MiB up the cap holds.
    m_reader.setWindowSize(qMin(copyReadSize, m_pace.inFlight() / 4));
    QByteArray piece(int(wanted), Qt::Uninitialized);
    qint64 got = m_reader.tryReadSome(m_done, piece.data(), wanted);
    if (got == RemoteFileWindow::wouldBlock)
        return Next::WaitForHost;
    // Fills the piece from bytes the reader already holds; asking holds() first keeps readSome()
    // from waiting for the host.
    while (got > 0 && got < wanted && m_reader.holds(m_done + got))
        got += m_reader.readSome(m_done + got, piece.data() + got, wanted - got);
    if (got <= 0) {
        // A failed read, or the end of the file before the size it had.
        if (got < 0) {
            traceMessage("Ошибка чтения файла %s по SFTP: %s", qUtf8Printable(m_paths.at(m_current)),
                         session.lastErrorText().constData());
            // When this ends the job, no fileEnded() is sent for the current file.
            if (session.noteFailure())
                return Next::Done;
        }
        endFile(false);
        return Next::Step;
    }
    piece.resize(int(got));
    m_pace.noteReceived(got);
    m_done += got;
    m_sent += got;
    // The piece goes out before fileEnded(), so the receiver has all the bytes when it learns that
    // the file is whole.
    emitHandedOver([&] { emit received(m_current, piece); });
    if (m_done >= m_size)
        endFile(true);
    return Next::Step;
}

void SftpDownload::endFile(bool whole)
{
    // The index is copied because m_current is cleared before the signal. The remote handle stays
    // open until the next open or finish().
    const int index = m_current;
    m_reader.reset(nullptr);
    m_current = -1;
    emit fileEnded(index, whole);
}

// The remote file, then the subsystem; what is still in flight for them is read
// and dropped by their closes.
void SftpDownload::finish(SshSession &)
{
    // The reader goes before the handle it reads from, and the stats and the handle before the
    // subsystem they were made on.
    m_reader.reset(nullptr);
    m_stats.reset();
    m_handle.reset();
    m_sftp.reset();
}
