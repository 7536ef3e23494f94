/*
 * Formats whole seconds as text, with negative input shown as 0:00.
 */
#include "player/playtime.h"

QString playTimeText(qint64 seconds)
{
    seconds = qMax<qint64>(seconds, 0);
    const QChar zero(QLatin1Char('0'));
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    // 3725 gives 1:02:05; the hours are not padded.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}
