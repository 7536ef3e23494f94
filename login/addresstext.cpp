/*
 * Converts between a typed server address and its host and port, and finds what is wrong with a
 * typed one. splitAddress cuts up whatever it gets without rejecting it. addressProblem then
 * checks those parts, host before port, and returns the first complaint.
 */
#include "login/addresstext.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <arpa/inet.h>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("AddressText", text);
}

bool isAddressOf(int family, const QString &text)
{
    // Room for an IPv6 address, the longer of the two families; only whether the text parses
    // matters.
    unsigned char bytes[16];
    return inet_pton(family, text.toLatin1().constData(), bytes) == 1;
}

// Letters, digits and inner hyphens, 1 to 63 of them per dot-separated label.
bool isHostName(const QString &host)
{
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (host.size() > 253)
        return false;
    // A leading or doubled dot leaves an empty label, which the pattern refuses.
    QStringList labels = host.split(QLatin1Char('.'));
    // A final dot names the root, as in DNS.
    if (labels.size() > 1 && labels.last().isEmpty())
        labels.removeLast();
    for (const QString &part : labels)
        if (!label.match(part).hasMatch())
            return false;
    return true;
}
} // namespace

QString joinAddress(const QString &host, const QString &port)
{
    // Brackets keep the colons of an IPv6 host apart from the one before the port.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    if (port == QLatin1String("22"))
        return shown;
    return shown + QStringLiteral(":%1").arg(port);
}

HostAndPort splitAddress(const QString &address)
{
    QString host = address;
    QString rest;
    if (address.startsWith(QLatin1Char('['))) {
        const int close = address.indexOf(QLatin1Char(']'));
        // "[fe80::1]:2222" has its bracket at 8, giving "fe80::1" and ":2222"; without a closing
        // bracket all the rest is the host.
        host = address.mid(1, close < 0 ? -1 : close - 1);
        rest = close < 0 ? QString() : address.mid(close + 1);
    } else {
        const QStringList parts = address.split(QLatin1Char(':'));
        host = parts.first();
        if (parts.size() == 2)
            rest = QLatin1Char(':') + parts.at(1);
    }
    // No colon means port 22, but "host:" yields an empty port, which addressProblem refuses.
    return {host, rest.startsWith(QLatin1Char(':')) ? rest.mid(1) : QStringLiteral("22")};
}

QString addressPattern()
{
    // The closing bracket and the port are optional, so a half-typed address still matches.
    return QStringLiteral(R"((\[[0-9A-Fa-f:.]{0,45}(\](:[0-9]{0,5})?)?)|([A-Za-z0-9.-]{0,253}(:[0-9]{0,5})?))");
}

QString addressProblem(const QString &address)
{
    const HostAndPort split = splitAddress(address);
    if (split.host.isEmpty())
        return tr("Укажите адрес сервера");
    if (address.startsWith(QLatin1Char('['))) {
        if (!address.contains(QLatin1Char(']')) || !isAddressOf(AF_INET6, split.host))
            return tr("Неверный адрес IPv6: %1").arg(split.host);
    } else if (split.host.contains(QRegularExpression(QStringLiteral("^[0-9.]+$")))) {
        // Digits and dots are meant as an IPv4 address, never looked up as a name.
        if (!isAddressOf(AF_INET, split.host) || split.host.count(QLatin1Char('.')) != 3)
            return tr("Неверный адрес IPv4: %1").arg(split.host);
    } else if (!isHostName(split.host)) {
        return tr("Неверное имя сервера: %1").arg(split.host);
    }
    bool numeric = false;
    const int port = split.port.toInt(&numeric, 10);
    if (!numeric || port < 1 || port > 65535)
        return tr("Неверный порт: %1").arg(split.port);
    return QString();
}
