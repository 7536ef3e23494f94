#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>
#include <QTime>

// One call as decoded from a recording's file name.
struct callInfo {
    QDate date;
    QTime time;
    QString numberA;
    QString numberB;
    QString fileName;

    QString statusText() const;
};

Q_DECLARE_METATYPE(callInfo)

// Registers callInfo with the variant system under the type name "callInfo".
int registerCallInfoType();
