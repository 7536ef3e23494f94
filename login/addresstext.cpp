#include "login/addresstext.h"

#include <QStringList>

QString joinAddress(const QString &host, const QString &port)
{
    if (port == QLatin1String("22"))
        return host;
    return host + QStringLiteral(":%1").arg(port);
}

HostAndPort splitAddress(const QString &address)
{
    const QStringList parts = address.split(QLatin1Char(':'));
    return {parts.first(), parts.size() == 2 ? parts.at(1) : QStringLiteral("22")};
}

QString addressPattern()
{
    return QStringLiteral("((1{0,1}[0-9]{0,2}|2[0-4]{1,1}[0-9]{1,1}|25[0-5]{1,1})\\.){3,3}"
                          "(1{0,1}[0-9]{0,2}|2[0-4]{1,1}[0-9]{1,1}|25[0-5]{1,1}):[0-9]{1,5}");
}
