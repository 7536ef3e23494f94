#pragma once

#include <QString>

// A time of a recording as the player shows it: m:ss, or h:mm:ss from an hour on.
QString playTimeText(qint64 seconds);
