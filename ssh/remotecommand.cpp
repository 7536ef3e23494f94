#include "ssh/remotecommand.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstring>
#include <vector>

#include "ssh/remotename.h"
#include "ssh/sharedsftp.h"
#include "ssh/sshsession.h"
#include "ssh/sshhandles.h"
#include "ssh/trace.h"

namespace {
const unsigned int receiveWindow = 262144;
const unsigned int maximumPacket = 32768;

// Opens a channel for the command; null when none could be had.
SshChannelPtr openChannel(SshSession &connection, RemoteCommand::ErrorStream errors)
{
    LIBSSH2_SESSION *session = connection.session();
    if (!session || connection.isBroken())
        return SshChannelPtr();
    static const char type[] = "session";
    const auto open = [&] {
        return connection.own(connection.call([&] {
            return libssh2_channel_open_ex(session, type, sizeof type - 1, receiveWindow, maximumPacket, nullptr, 0);
        }));
    };
    SshChannelPtr channel = open();
    // A host that allows one channel at a time: the SFTP subsystem kept for the
    // next Play gives its channel up unless a recording is being read.
    if (!channel && connection.channelRefused() && connection.sftp().isUp() && connection.sftp().shutDownUnlessLent()) {
        traceMessage("Сервер разрешает одно подключение: SFTP закрыт на время команды");
        channel = open();
    }
    if (!channel) {
        traceMessage("Ошибка создания канала ssh");
        connection.noteFailure();
        return channel;
    }
    // Unread error-stream data would keep its share of the receive window for ever,
    // so a command that writes much there (find meeting unreadable entries) would
    // stall its standard output; the library drops it as it arrives instead,
    // unless the caller reads it.
    if (errors == RemoteCommand::ErrorStream::Dropped)
        libssh2_channel_handle_extended_data2(channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    return channel;
}

// One try of starting the command on the channel, behind its mark.
int tryStartCommand(SshSession &connection, LIBSSH2_CHANNEL *channel, const QString &command, const CommandMark &mark)
{
    static const char request[] = "exec";
    const QByteArray bytes = remoteNameBytes(mark.commandLine(command));
    const int result = connection.attempt([&] {
        return libssh2_channel_process_startup(channel, request, sizeof request - 1, bytes.constData(),
                                               unsigned(bytes.size()));
    });
    if (result != 0 && result != LIBSSH2_ERROR_EAGAIN) {
        traceMessage("Ошибка запуска команды ssh: %s", connection.lastErrorText().constData());
        connection.noteFailure();
    }
    return result;
}

// Opens a channel and starts the command on it; null when no channel could be had
// or the host refused the command.
SshChannelPtr startCommand(SshSession &connection, const QString &command, const CommandMark &mark,
                           RemoteCommand::ErrorStream errors)
{
    SshChannelPtr channel = openChannel(connection, errors);
    if (!channel)
        return channel;
    const int started = connection.call([&] { return tryStartCommand(connection, channel.get(), command, mark); });
    if (started == LIBSSH2_ERROR_TIMEOUT)
        traceMessage("Ошибка запуска команды ssh: %s", connection.lastErrorText().constData());
    if (started != 0)
        channel.reset();
    return channel;
}

// How the command on the closed channel ended, traced when it failed.
CommandEnd endOf(SshSession &connection, LIBSSH2_CHANNEL *channel, const QString &command)
{
    CommandEnd end;
    end.heard = true;
    end.status = libssh2_channel_get_exit_status(channel);
    // A command killed by a signal has no exit status: the library then says 0.
    char *signal = nullptr;
    size_t signalLength = 0;
    if (libssh2_channel_get_exit_signal(channel, &signal, &signalLength, nullptr, nullptr, nullptr, nullptr) == 0
        && signal) {
        end.signal = QString::fromLatin1(signal, int(signalLength));
        libssh2_free(connection.session(), signal);
    }
    if (end.status != 0)
        traceMessage("Команда ssh завершилась с кодом %d: %s", end.status, command.toUtf8().constData());
    else if (!end.signal.isEmpty())
        traceMessage("Команда ssh прервана сигналом %s: %s", end.signal.toUtf8().constData(),
                     command.toUtf8().constData());
    return end;
}

// Closes the channel, which waits for the host to end the command, and traces a
// command that failed.
CommandEnd finish(SshSession &connection, LIBSSH2_CHANNEL *channel, const QString &command)
{
    if (connection.call([&] { return libssh2_channel_close(channel); }) != 0 && connection.noteFailure())
        return CommandEnd();
    return endOf(connection, channel, command);
}

// Reads standard output until the host closes it, in blocks of blockSize bytes of
// which the last stays zero; keeps what it read when output is given. False when
// the output was cut off by a failure.
bool readToEnd(SshSession &connection, LIBSSH2_CHANNEL *channel, int blockSize, QByteArray *output)
{
    std::vector<char> block(size_t(qMax(blockSize, 2)));
    for (;;) {
        std::memset(block.data(), 0, block.size());
        const ssize_t received =
            connection.call([&] { return libssh2_channel_read_ex(channel, 0, block.data(), block.size() - 1); });
        if (received < 0) {
            traceMessage("Ошибка чтения канала ssh: %s", connection.lastErrorText().constData());
            connection.noteFailure();
            return false;
        }
        if (received == 0)
            return true;
        if (output)
            output->append(block.data(), int(received));
    }
}
} // namespace

RemoteCommand::RemoteCommand(SshSession &connection, const QString &command, const CommandMark &mark)
    : m_connection(connection)
    , m_command(command)
    , m_mark(mark)
{}

std::optional<QStringList> RemoteCommand::outputLines(int blockSize, QChar separator) const
{
    const SshChannelPtr channel = startCommand(m_connection, m_command, m_mark, ErrorStream::Dropped);
    if (!channel)
        return std::nullopt;
    QByteArray output;
    if (!readToEnd(m_connection, channel.get(), blockSize, &output)
        || !finish(m_connection, channel.get(), m_command).succeeded())
        return std::nullopt;
    MarkedStream stream(m_mark);
    stream.dropLeadIn(&output);
    if (!stream.markPassed())
        return std::nullopt;
    // Decoded only as a whole: a block may end inside a character.
    return remoteNameFromBytes(output).split(separator, Qt::SkipEmptyParts);
}

bool RemoteCommand::run() const
{
    const SshChannelPtr channel = startCommand(m_connection, m_command, m_mark, ErrorStream::Dropped);
    if (!channel)
        return false;
    // Closing at once would close the command's output pipes on the host, and a
    // command that then writes anything (rm explaining why it failed) would die
    // of SIGPIPE; its output is drained and dropped instead.
    return readToEnd(m_connection, channel.get(), 1000, nullptr) && finish(m_connection, channel.get(), m_command).heard;
}

SshChannelPtr RemoteCommand::start(ErrorStream errors) const
{
    return startCommand(m_connection, m_command, m_mark, errors);
}

SshChannelPtr RemoteCommand::openChannel(ErrorStream errors) const
{
    return ::openChannel(m_connection, errors);
}

int RemoteCommand::tryStart(LIBSSH2_CHANNEL *channel) const
{
    return tryStartCommand(m_connection, channel, m_command, m_mark);
}

std::optional<CommandEnd> RemoteCommand::tryEnd(LIBSSH2_CHANNEL *channel) const
{
    const int result = m_connection.attempt([&] { return libssh2_channel_close(channel); });
    if (result == LIBSSH2_ERROR_EAGAIN)
        return std::nullopt;
    if (result != 0 && m_connection.noteFailure())
        return CommandEnd();
    return endOf(m_connection, channel, m_command);
}

CommandEnd RemoteCommand::waitForExit(LIBSSH2_CHANNEL *channel) const
{
    return finish(m_connection, channel, m_command);
}

QString CommandEnd::failureText() const
{
    if (!heard || succeeded())
        return QString();
    if (!signal.isEmpty())
        return QCoreApplication::translate("RemoteCommand", "команда на сервере прервана сигналом %1").arg(signal);
    return QCoreApplication::translate("RemoteCommand", "команда на сервере завершилась с кодом %1").arg(status);
}

QString RemoteCommand::quoted(const QString &text)
{
    QString word = text;
    word.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + word + QLatin1Char('\'');
}
