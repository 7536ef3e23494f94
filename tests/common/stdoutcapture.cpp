#include "tests/common/stdoutcapture.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    std::fflush(stdout);
    m_savedStdout = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    m_readEnd = ends[0];
    fcntl(m_readEnd, F_SETFL, O_NONBLOCK);
    // A trace larger than the pipe would block the writer: keep the pipe roomy.
    fcntl(m_readEnd, F_SETPIPE_SZ, 1 << 20);
}

StdoutCapture::~StdoutCapture()
{
    if (m_savedStdout < 0)
        return;
    std::fflush(stdout);
    dup2(m_savedStdout, STDOUT_FILENO);
    close(m_savedStdout);
    close(m_readEnd);
}

QByteArray StdoutCapture::take()
{
    std::fflush(stdout);
    QByteArray text;
    char block[4096];
    for (;;) {
        const ssize_t n = read(m_readEnd, block, sizeof block);
        if (n <= 0)
            break;
        text.append(block, int(n));
    }
    // The offscreen platform warns whenever a dialog shows (a question the test
    // answers); QtTest logs that here, and it is no output of the program's.
    QByteArray kept;
    for (const QByteArray &line : text.split('\n'))
        if (!(line.startsWith("QWARN") && line.contains("This plugin does not support propagateSizeHints()")))
            kept += line + '\n';
    kept.chop(1);
    return kept;
}

int openSocketCount()
{
    int sockets = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        if (readlink(path.constData(), target, sizeof target - 1) > 0 && qstrncmp(target, "socket:", 7) == 0)
            ++sockets;
    }
    return sockets;
}
