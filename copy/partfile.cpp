#include "copy/partfile.h"

#include <QFile>
#include <QFileInfo>

#include "ssh/remotename.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Files are created as an ordinary open would create them, not with the
// temporary file's owner-only permissions.
mode_t creationMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}
} // namespace

PartFile::PartFile(const QString &finalPath)
    : m_finalPath(finalPath)
{
    const QFileInfo info(finalPath);
    m_file.setFileTemplate(info.absolutePath() + QLatin1String("/.") + info.fileName()
                           + QLatin1String(".XXXXXX.part"));
}

bool PartFile::open()
{
    if (!m_file.open())
        return false;
    return fchmod(m_file.handle(), creationMode()) == 0;
}

bool PartFile::write(const QByteArray &data)
{
    return m_file.write(data) == data.size() && m_file.flush();
}

bool PartFile::commit()
{
    if (!m_file.flush() || fsync(m_file.handle()) != 0)
        return false;
    const QByteArray from = QFile::encodeName(m_file.fileName());
    // The local name keeps the bytes of the remote one: Linux takes any bytes but
    // "/" and NUL.
    const QByteArray to = remoteNameBytes(m_finalPath);
    if (std::rename(from.constData(), to.constData()) != 0)
        return false;
    m_file.setAutoRemove(false);
    m_file.close();
    return true;
}

bool PartFile::entryExists(const QString &path)
{
    struct stat status;
    return lstat(remoteNameBytes(path).constData(), &status) == 0;
}
