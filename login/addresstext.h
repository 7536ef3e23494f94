#pragma once

#include <QString>

// The address field holds the host alone for port 22 and "host:port" otherwise.
struct HostAndPort {
    QString host;
    QString port;
};

QString joinAddress(const QString &host, const QString &port);
HostAndPort splitAddress(const QString &address);

// Four dotted numbers of 0 to 255 (each may be empty while typing), a colon and
// one to five digits.
QString addressPattern();
