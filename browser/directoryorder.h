#pragma once

#include <QString>
#include <QStringList>

// The order of the directory selector: by name as a reader expects it, runs of
// digits compared as numbers (/line_2 before /line_10) and letters without regard
// to case, the root "/" first.
bool directoryBefore(const QString &left, const QString &right);
// Sorts once: a host with thousands of directories fills the selector at once.
void sortDirectories(QStringList *directories);
