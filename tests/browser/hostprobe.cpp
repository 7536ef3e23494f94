/*
 * Judges a host by the traces it leaves: log text, files on disk, kernel removal events and
 * refused channels. Counts and watches have meaning only relative to an earlier moment, so callers
 * take the count or set up the watch before the action and look again afterwards.
 */
#include "tests/browser/hostprobe.h"

#include <QDirIterator>
#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include "tests/common/exchangehost.h"

int HostProbe::startedCommands(const ExchangeHost &host)
{
    QFile log(host.stateDir() + QStringLiteral("/sshd.log"));
    // -1 keeps an unreadable log apart from a host that has run nothing.
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    return log.readAll().count("Starting session: command");
}

QStringList HostProbe::markers(const ExchangeHost &host)
{
    QStringList found;
    for (const QString &folder : {host.stateDir() + QStringLiteral("/home"), host.fixturePath()}) {
        QDirIterator files(folder, {QStringLiteral("pwned-*")}, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            found << files.next();
    }
    return found;
}

RemovalWatch::RemovalWatch(const QString &folder)
{
    m_descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_descriptor >= 0 && inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(), IN_DELETE) < 0) {
        close(m_descriptor);
        m_descriptor = -1;
    }
}

RemovalWatch::~RemovalWatch()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

QStringList RemovalWatch::take()
{
    QStringList names;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(m_descriptor, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an empty queue makes read() fail at once, which ends
        // the loop.
        if (length <= 0)
            return names;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // The kernel's queue overflow notice carries no name and adds nothing.
            if (event->len > 0)
                names << QFile::decodeName(event->name);
            // Records vary in size: len counts the name with its padding.
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

std::vector<SshChannelPtr> HostProbe::holdAllChannels(SshSession &session, int limit)
{
    std::vector<SshChannelPtr> held;
    for (int i = 0; i < limit; ++i) {
        SshChannelPtr channel =
            session.own(session.call([&] { return libssh2_channel_open_session(session.session()); }));
        if (!channel)
            break;
        held.push_back(std::move(channel));
    }
    return held;
}
