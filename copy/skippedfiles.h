#pragma once

#include <QCoreApplication>
#include <QStringList>

// The recordings an export left out because they hold no sound. A selection may
// hold many of them (faxes kept beside the calls): they are told once, when the
// run is over, instead of stopping it at each.
class SkippedFiles
{
    Q_DECLARE_TR_FUNCTIONS(SkippedFiles)

public:
    void add(const QString &remotePath);
    bool isEmpty() const { return m_names.isEmpty(); }
    int count() const { return m_names.size(); }

    // The message at the end: the count and the first few names.
    QString summary() const;
    // What the window's status line adds to how the run ended.
    QString note() const;

private:
    QStringList m_names;
};
