#include "browser/callinfo.h"

#include <QCoreApplication>

QString callInfo::statusText() const
{
    // All placeholders are filled in one pass, so a "%1" inside a number or a file
    // name stays as it is.
    return QCoreApplication::translate("QTDaraDorirav", "Номер %0 позвонил %1 в %2 %3 числа, файл на диске %4")
        .arg(numberA, numberB, time.toString(QStringLiteral("hh:mm:ss")), date.toString(Qt::ISODate), fileName);
}

int registerCallInfoType()
{
    return qRegisterMetaType<callInfo>("callInfo");
}
