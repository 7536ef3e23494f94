#pragma once

#include <QString>
#include <QTemporaryFile>

// A local file written under a temporary name in its destination folder and given
// its final name only when all of it is on disk, so that a copy cut short never
// leaves an incomplete file under a recording's name, and an existing file stays
// as it was until its replacement is complete. The temporary file is created anew
// (never through a symbolic link) and removed unless committed.
class PartFile
{
public:
    explicit PartFile(const QString &finalPath);

    bool open();
    // Writes all of data; false on a write failure.
    bool write(const QByteArray &data);
    // Flushes to disk and renames to the final name, replacing whatever stands
    // there (a symbolic link is replaced, not followed).
    bool commit();

    QString finalPath() const { return m_finalPath; }
    QString temporaryPath() const { return m_file.fileName(); }
    // The open file's descriptor, for writers that do not go through write().
    int descriptor() const { return m_file.handle(); }

    // True when anything stands at the path, a dangling symbolic link included.
    static bool entryExists(const QString &path);

private:
    QString m_finalPath;
    QTemporaryFile m_file;
};
