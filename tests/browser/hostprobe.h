#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "ssh/sshhandles.h"
#include "ssh/sshsession.h"

class ExchangeHost;

// What the exchange host did, as seen from outside the program under test.
namespace HostProbe {

// Exec requests the host has started so far, counted in its log.
int startedCommands(const ExchangeHost &host);

// Files created by a shell that ran a name meant as data: any file called
// "pwned-..." in the host user's home (the commands' working folder) or below the
// recordings root.
QStringList markers(const ExchangeHost &host);

// Opens channels on the session until the host refuses one (at most `limit`), so
// that the next channel the program asks for is refused too.
std::vector<SshChannelPtr> holdAllChannels(SshSession &session, int limit = 100);

} // namespace HostProbe

// The names of the files removed from one local folder, in the order of removal,
// as the kernel reports them.
class RemovalWatch
{
public:
    explicit RemovalWatch(const QString &folder);
    ~RemovalWatch();
    RemovalWatch(const RemovalWatch &) = delete;
    RemovalWatch &operator=(const RemovalWatch &) = delete;

    bool isValid() const { return m_descriptor >= 0; }
    // The removals reported since construction or the previous call.
    QStringList take();

private:
    int m_descriptor = -1;
};
