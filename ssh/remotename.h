#pragma once

#include <QByteArray>
#include <QString>

// Names on the exchange host are bytes: most are UTF-8, a few are not. Such a name
// is kept as a QString in which every byte that is not part of valid UTF-8 stands
// as the lone surrogate U+DC80 + byte (as Python's "surrogateescape" does), so that
// each remote operation gets back exactly the bytes the host gave. Only the screen
// shows those bytes as U+FFFD.
QString remoteNameFromBytes(const QByteArray &bytes);
QByteArray remoteNameBytes(const QString &name);
QString remoteNameForDisplay(const QString &name);
// A remote path as the user reads it: the root's own directory path ends in a
// double slash, which the host reads as one.
QString remotePathForDisplay(const QString &path);
