#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "browser/callinfo.h"

// One row of the recording table, decoded from a line of the remote listing.
struct RecordingRow {
    callInfo call;
    QString sizeText; // whole kibibytes and "Kb", as in 68Kb
    int sizeBytes = 0;
    QString duration; // the text after "@" in the seconds field, or "-"

    // The duration as a number, for sorting; -1 where it is none.
    qint64 durationSeconds() const;
    // The call's date and time as one local date-time; invalid when either is.
    QDateTime dateTime() const;
};

// find's tests that admit a recording file, wherever it lies: the name must end in
// "conf" or two digits, "_", digits, any one character and "wav" or "tiff".
QString recordingFileTests();

// Decodes "<size> <modification date> <modification time> <file name>".
// Nothing when the line does not have exactly these four parts or the name lacks
// the date and time fields.
std::optional<RecordingRow> decodeRecordingLine(const QString &line);

// The call's date and time from the texts assembled from the name's fields, read
// as "yyyy-MM-dd" and "hh:mm:ss".
QDate parseCallDate(const QString &text);
QTime parseCallTime(const QString &text);
