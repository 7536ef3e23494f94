#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class SshConnection;

// Deletes remote files with rm -f in the order given, in batches on one
// RemoteShell: one rm for all the paths of a batch, and only where that rm failed
// each path of the batch once more on its own, so that every path that could not
// be deleted is traced with the exit status of its own `rm -f 'path'`, as that
// command alone would have been. The connection is borrowed.
class RemoteDeletion
{
public:
    RemoteDeletion(SshConnection &connection, const QStringList &paths);

    // Called after each batch with the number of paths done so far.
    void setProgressHandler(std::function<void(int done)> handler);
    // False when it stopped before the last path: no shell could be started, or
    // the connection or the shell failed on the way.
    bool run();

    // The command that deletes one path: failures are reported as its own.
    static QString commandFor(const QString &path);

private:
    // One past the last path of the batch that starts at `first`.
    int batchEnd(int first, int batchNumber) const;
    QString script(int first, int end) const;
    void traceFailures(const QStringList &lines, int first, int end) const;

    SshConnection &m_connection;
    QStringList m_paths;
    QStringList m_words;
    QVector<int> m_wordBytes;
    std::function<void(int)> m_progress;
};
