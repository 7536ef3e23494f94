#pragma once

#include <QSignalSpy>

#include "login/connectionsettings.h"

// The secret store answers later: each of these makes its call on the values and
// waits (bounded) for the answer to it; true when it came.
namespace SecretStoreWait {

template <typename Signal, typename Call> bool callAndWait(ConnectionSettings &values, Signal answer, Call call)
{
    QSignalSpy answered(&values, answer);
    call();
    return answered.count() > 0 || answered.wait(10000);
}

inline bool loaded(ConnectionSettings &values)
{
    return callAndWait(values, &ConnectionSettings::secretsRead, [&] { values.load(); });
}

inline bool chosen(ConnectionSettings &values, int index)
{
    return callAndWait(values, &ConnectionSettings::secretsRead, [&] { values.choose(index); });
}

inline bool saved(ConnectionSettings &values)
{
    return callAndWait(values, &ConnectionSettings::secretsWritten, [&] { values.save(); });
}

inline bool removed(ConnectionSettings &values, int index)
{
    return callAndWait(values, &ConnectionSettings::secretsWritten, [&] { values.remove(index); });
}

} // namespace SecretStoreWait
