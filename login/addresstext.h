#pragma once

#include <QString>

// The address field holds a host name, an IPv4 address or an IPv6 address in
// brackets, alone for port 22 and followed by ":port" otherwise
// (pbx.office.local, 10.0.0.5:2222, [fe80::1]).
struct HostAndPort {
    QString host; // without brackets
    QString port;
};

QString joinAddress(const QString &host, const QString &port);
HostAndPort splitAddress(const QString &address);

// What may be typed into the field: the characters of a host name, or of an IPv6
// address in brackets, then a colon and up to five digits. Whether the whole is an
// address is addressProblem()'s to say.
QString addressPattern();
// Why the text is no address to connect to, in the user's words; empty when it is one.
QString addressProblem(const QString &address);
