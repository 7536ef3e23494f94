#pragma once

#include <QObject>
#include <QVector>

// The shape of one recording: the lowest and the highest sample of each bin of
// frames, for its first two channels, known from its start up to the frames
// decoded so far. Bins are fine enough for any screen; columns of a drawing take
// whole bins.
class WaveformModel : public QObject
{
    Q_OBJECT

public:
    struct Peak {
        qint16 low;
        qint16 high;
    };
    static constexpr qint64 maxBins = 16384;

    // Bins worked out by another model of the same recording, handed over by value.
    struct Piece {
        QVector<Peak> lanes[2];
        qint64 knownFrames = 0; // with these bins
        bool complete = false;
    };

    explicit WaveformModel(QObject *parent = nullptr);

    // A new recording of that many frames (0 when unknown: nothing can be drawn)
    // and channels, nothing of it known yet.
    void reset(qint64 frames, int channels);
    void clear() { reset(0, 1); }
    // The next frames of the recording, interleaved with `width` samples a frame.
    void append(const qint16 *samples, qint64 frames, int width);
    // Decoding is over: what is known is all there is.
    void finish();
    // The whole bins known from bin `from` on (and the last one once complete).
    Piece piece(qint64 from) const;
    // The next bins, from a piece of another model of this recording.
    void appendPiece(const Piece &piece);

    qint64 frames() const { return m_frames; }
    // 1 or 2: the lanes a drawing shows.
    int channels() const { return m_channels; }
    qint64 knownFrames() const { return m_known; }
    bool isComplete() const { return m_complete; }
    qint64 binFrames() const { return m_binFrames; }
    // The bins known completely (and the last one once complete).
    qint64 knownBins() const;

    // The bins [first, last) that column `column` of `columns` equal columns takes;
    // at least one bin when the recording has any.
    void columnBins(int column, int columns, qint64 *first, qint64 *last) const;
    // How many columns from the left are known completely.
    int knownColumns(int columns) const;
    // The peaks of each column for the channel (0 or 1); columns not known yet are
    // {0, 0}.
    QVector<Peak> columnPeaks(int channel, int columns) const;

signals:
    void changed();

private:
    qint64 binCount() const;

    qint64 m_frames = 0;
    int m_channels = 1;
    qint64 m_binFrames = 1;
    qint64 m_known = 0;
    bool m_complete = false;
    // Per channel, per bin.
    QVector<Peak> m_peaks[2];
};

Q_DECLARE_METATYPE(WaveformModel::Piece)
