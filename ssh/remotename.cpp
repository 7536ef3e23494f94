/*
 * Converts names between the host's raw bytes and QString without losing a byte, and makes the
 * forms shown on the screen. Decoding walks the bytes one UTF-8 sequence at a time; a byte that
 * starts no valid sequence becomes a lone unit from U+DC80 to U+DCFF, which encoding turns back
 * into that byte. The display functions go one way, so their results must not be sent back to the
 * host.
 */
#include "ssh/remotename.h"

namespace {
const char16_t escapeBase = 0xDC00;

// Judges the unit alone. Callers also check the unit before it, because after a high surrogate the
// same value is the second half of an ordinary pair.
bool isEscapedByte(char16_t unit)
{
    return unit >= escapeBase + 0x80 && unit <= escapeBase + 0xFF;
}

// The length of the valid UTF-8 sequence at i and its code point; 0 when invalid.
int validSequence(const QByteArray &bytes, int i, char32_t *codePoint)
{
    const auto byte = [&bytes](int at) { return uchar(bytes.at(at)); };
    const uchar lead = byte(i);
    int length;
    char32_t value;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is invalid, and this check keeps the loop below
    // inside the array.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, encoded surrogates and values beyond Unicode are not UTF-8.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes
    // must reach, so it is refused.
    if (value < smallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    *codePoint = value;
    return length;
}
} // namespace

QString remoteNameFromBytes(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (int i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = validSequence(bytes, i, &codePoint);
        if (length == 0) {
            // Just this one byte is escaped, 0xE9 as U+DCE9; the next byte gets its own try as the
            // start of a sequence.
            name.append(QChar(char16_t(escapeBase + uchar(bytes.at(i)))));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            name.append(QChar(QChar::highSurrogate(codePoint)));
            name.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            name.append(QChar(char16_t(codePoint)));
        }
        i += length;
    }
    return name;
}

QByteArray remoteNameBytes(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        if (isEscapedByte(unit) && !(i > 0 && name.at(i - 1).isHighSurrogate())) {
            bytes.append(char(unit - escapeBase));
            continue;
        }
        // A run of ordinary characters up to the next escaped byte.
        int end = i + 1;
        while (end < name.size() && !(isEscapedByte(name.at(end).unicode()) && !name.at(end - 1).isHighSurrogate()))
            ++end;
        // The run is encoded in one piece so that both halves of a surrogate pair reach toUtf8()
        // together.
        bytes.append(name.mid(i, end - i).toUtf8());
        i = end - 1;
    }
    return bytes;
}

QString remoteNameForDisplay(const QString &name)
{
    QString shown = name;
    for (int i = 0; i < shown.size(); ++i)
        if (isEscapedByte(shown.at(i).unicode()) && !(i > 0 && shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar(QChar::ReplacementCharacter);
    return shown;
}

QString remotePathForDisplay(const QString &path)
{
    QString shown = path;
    shown.replace(QLatin1String("//"), QLatin1String("/"));
    return remoteNameForDisplay(shown);
}
