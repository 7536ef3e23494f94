#pragma once

#include <QSignalSpy>

#include "login/connectionsettings.h"

// The secret store answers later: each of these makes its call on the values and
// waits (bounded) for the answer to it; true when it came.
namespace SecretStoreWait {

inline bool answered(QSignalSpy &spy)
{
    return spy.count() > 0 || spy.wait(10000);
}

inline bool loaded(ConnectionSettings &values)
{
    QSignalSpy read(&values, &ConnectionSettings::secretsRead);
    values.load();
    return answered(read);
}

inline bool chosen(ConnectionSettings &values, int index)
{
    QSignalSpy read(&values, &ConnectionSettings::secretsRead);
    values.choose(index);
    return answered(read);
}

inline bool saved(ConnectionSettings &values)
{
    QSignalSpy written(&values, &ConnectionSettings::secretsWritten);
    values.save();
    return answered(written);
}

inline bool removed(ConnectionSettings &values, int index)
{
    QSignalSpy written(&values, &ConnectionSettings::secretsWritten);
    values.remove(index);
    return answered(written);
}

} // namespace SecretStoreWait
