#include "browser/recordingline.h"

#include <QLatin1String>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>

namespace {
using Pieces = QVarLengthArray<QStringView, 16>;

// Splits at every separator, empty pieces kept.
Pieces splitKeepingEmpty(QStringView text, QChar separator)
{
    Pieces pieces;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(separator, start);
        if (end < 0) {
            pieces.append(text.mid(start));
            return pieces;
        }
        pieces.append(text.mid(start, end - start));
        start = end + 1;
    }
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The value of a run of ASCII digits.
int digitsValue(QStringView digits)
{
    int value = 0;
    for (QChar c : digits)
        value = value * 10 + (c.unicode() - '0');
    return value;
}

// True when text holds digits exactly where shape holds '9' and the shape's own
// characters elsewhere.
bool hasShape(QStringView text, QLatin1String shape)
{
    if (text.size() != shape.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (shape[i] == QLatin1Char('9') ? !isDigit(text[i]) : text[i] != shape[i])
            return false;
    }
    return true;
}

// Bytes as a signed 32-bit decimal number; anything else counts as 0.
int sizeInBytes(QStringView text)
{
    if (!text.isEmpty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), isDigit))
        return digitsValue(text);
    bool ok = false;
    const int bytes = text.toString().toInt(&ok, 10);
    return ok ? bytes : 0;
}
} // namespace

qint64 RecordingRow::durationSeconds() const
{
    bool ok = false;
    const qint64 seconds = duration.toLongLong(&ok);
    return ok ? seconds : -1;
}

QString recordingFileTests()
{
    return QStringLiteral(R"cmd(-type f -regex '.*\(conf\|[0-9][0-9]\)_[0-9][0-9]*.\(wav\|tiff\)')cmd");
}

// The fixed-width forms that the names normally give are read directly; Qt's
// format parser, which is slow for a hundred thousand rows, judges the rest.
QDate parseCallDate(const QString &text)
{
    if (hasShape(text, QLatin1String("9999-99-99"))) {
        const int year = digitsValue(QStringView(text).left(4));
        if (year > 0)
            return QDate(year, digitsValue(QStringView(text).mid(5, 2)), digitsValue(QStringView(text).mid(8, 2)));
    }
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

QTime parseCallTime(const QString &text)
{
    if (hasShape(text, QLatin1String("99:99:99")))
        return QTime(digitsValue(QStringView(text).left(2)), digitsValue(QStringView(text).mid(3, 2)),
                     digitsValue(QStringView(text).mid(6, 2)));
    return QTime::fromString(text, QStringLiteral("hh:mm:ss"));
}

QDateTime RecordingRow::dateTime() const
{
    if (!call.date.isValid() || !call.time.isValid())
        return QDateTime();
    return QDateTime(call.date, call.time);
}

std::optional<RecordingRow> decodeRecordingLine(const QString &line)
{
    // Size, modification date, modification time, name; a name holding a space
    // gives more parts and is not listed.
    QStringView parts[4];
    int partCount = 0;
    const QStringView text(line);
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        qsizetype end = text.indexOf(QLatin1Char(' '), i);
        if (end < 0)
            end = text.size();
        if (partCount == 4)
            return std::nullopt;
        parts[partCount++] = text.mid(i, end - i);
        i = end;
    }
    if (partCount != 4)
        return std::nullopt;

    const QStringView name = parts[3];
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const Pieces fields = splitKeepingEmpty(dot < 0 ? name : name.left(dot), QLatin1Char('_'));
    // Year, month, day-hour, minute and second must all be there.
    if (fields.size() < 5)
        return std::nullopt;
    const Pieces dayHour = splitKeepingEmpty(fields[2], QLatin1Char('-'));
    if (dayHour.size() < 2)
        return std::nullopt;
    const Pieces secondsDuration = splitKeepingEmpty(fields[4], QLatin1Char('@'));

    RecordingRow row;
    const QStringView seconds = secondsDuration.size() >= 2 ? secondsDuration[0] : fields[4];
    row.duration = secondsDuration.size() >= 2 ? secondsDuration[1].toString() : QStringLiteral("-");

    QString dateText;
    dateText.reserve(10);
    dateText += QLatin1String("20");
    dateText.append(fields[0]).append(QLatin1Char('-')).append(fields[1]).append(QLatin1Char('-'));
    dateText.append(dayHour[0]);
    QString timeText;
    timeText.reserve(8);
    timeText.append(dayHour[1]).append(QLatin1Char(':')).append(fields[3]).append(QLatin1Char(':'));
    timeText.append(seconds);

    row.call.date = parseCallDate(dateText);
    row.call.time = parseCallTime(timeText);
    row.call.numberA = fields[fields.size() - 2].toString();
    row.call.numberB = fields[fields.size() - 1].toString();
    row.call.fileName = name.toString();
    row.sizeBytes = sizeInBytes(parts[0]);
    row.sizeText = QString::number(row.sizeBytes / 1024) + QLatin1String("Kb");
    return row;
}
