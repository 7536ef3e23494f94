/*
 * Reduces a recording to the lowest and highest sample of each bin and maps those bins onto
 * drawing columns. reset() fixes the bin size, then the bins grow from the start, either from
 * samples in append() or from another model's piece() through appendPiece(). m_known counts the
 * frames behind them, and changed() follows each change.
 */
#include "player/waveformmodel.h"

#include <algorithm>

WaveformModel::WaveformModel(QObject *parent)
    : QObject(parent)
{}

void WaveformModel::reset(qint64 frames, int channels)
{
    m_frames = qMax<qint64>(frames, 0);
    m_channels = qBound(1, channels, 2);
    // Rounded up so that the bins never exceed maxBins: 100000 frames give 7 frames a bin and
    // 14286 bins.
    m_binFrames = qMax<qint64>(1, (m_frames + maxBins - 1) / maxBins);
    m_known = 0;
    m_complete = false;
    for (QVector<Peak> &peaks : m_peaks) {
        peaks.clear();
        peaks.reserve(int(binCount()));
    }
    emit changed();
}

void WaveformModel::append(const qint16 *samples, qint64 frames, int width)
{
    // Frames beyond the length given to reset() are dropped, so the bins never outgrow binCount().
    frames = qMin(frames, m_frames - m_known);
    if (frames <= 0 || width <= 0)
        return;
    for (int channel = 0; channel < m_channels; ++channel) {
        // Of more channels than two the first two are shown, as they are heard.
        const qint16 *in = samples + qMin(channel, width - 1);
        QVector<Peak> &peaks = m_peaks[channel];
        for (qint64 at = m_known; at < m_known + frames; ++at, in += width) {
            // A bin opens only on a multiple of m_binFrames; otherwise the samples go on widening
            // the bin that an earlier call left unfinished. Both channels start from the same
            // m_known, which is why it moves only after the loop.
            if (at % m_binFrames == 0)
                peaks.append({*in, *in});
            Peak &peak = peaks.last();
            peak.low = std::min(peak.low, *in);
            peak.high = std::max(peak.high, *in);
        }
    }
    m_known += frames;
    if (m_known == m_frames)
        m_complete = true;
    emit changed();
}

void WaveformModel::finish()
{
    if (m_complete)
        return;
    m_complete = true;
    emit changed();
}

WaveformModel::Piece WaveformModel::piece(qint64 from) const
{
    Piece piece;
    const qint64 known = knownBins();
    for (int channel = 0; channel < m_channels; ++channel)
        piece.lanes[channel] = m_peaks[channel].mid(int(from), int(qMax<qint64>(0, known - from)));
    // While decoding goes on, only whole bins are handed over: at 7 frames a bin, 1000 known
    // frames count as 142 * 7 = 994.
    piece.knownFrames = m_complete ? m_known : qMin(m_known, known * m_binFrames);
    piece.complete = m_complete;
    return piece;
}

// The piece must start at the bin that follows the last one held here, and both models must have
// been reset to the same length and channels. The bins are appended, but knownFrames is a total
// and replaces m_known.
void WaveformModel::appendPiece(const Piece &piece)
{
    for (int channel = 0; channel < m_channels; ++channel)
        m_peaks[channel] += piece.lanes[channel];
    m_known = qMin(piece.knownFrames, m_frames);
    m_complete = piece.complete;
    emit changed();
}

qint64 WaveformModel::binCount() const
{
    return (m_frames + m_binFrames - 1) / m_binFrames;
}

qint64 WaveformModel::knownBins() const
{
    return m_complete ? m_peaks[0].size() : m_known / m_binFrames;
}

// Ten bins over four columns give column 1 the bins [2, 5). With more columns than bins,
// neighbours share one: of 3 bins over 10 columns, column 1 takes [0, 1).
void WaveformModel::columnBins(int column, int columns, qint64 *first, qint64 *last) const
{
    const qint64 bins = binCount();
    if (columns <= 0 || bins == 0) {
        *first = *last = 0;
        return;
    }
    *first = qMin(bins - 1, column * bins / columns);
    *last = qBound(*first + 1, (column + 1) * bins / columns, bins);
}

int WaveformModel::knownColumns(int columns) const
{
    const qint64 known = knownBins();
    int count = 0;
    qint64 first = 0;
    qint64 last = 0;
    while (count < columns) {
        columnBins(count, columns, &first, &last);
        // A column counts only when its last bin is known; last is 0 only when there are no bins.
        if (last > known || last == 0)
            break;
        ++count;
    }
    return count;
}

QVector<WaveformModel::Peak> WaveformModel::columnPeaks(int channel, int columns) const
{
    QVector<Peak> result(qMax(columns, 0), Peak{0, 0});
    const QVector<Peak> &peaks = m_peaks[qBound(0, channel, m_channels - 1)];
    const int known = knownColumns(columns);
    for (int column = 0; column < known; ++column) {
        qint64 first = 0;
        qint64 last = 0;
        columnBins(column, columns, &first, &last);
        // Known columns end within the known bins, so the indexes here stay inside peaks.
        Peak peak = peaks.at(int(first));
        for (qint64 bin = first + 1; bin < last; ++bin) {
            peak.low = std::min(peak.low, peaks.at(int(bin)).low);
            peak.high = std::max(peak.high, peaks.at(int(bin)).high);
        }
        result[column] = peak;
    }
    return result;
}
