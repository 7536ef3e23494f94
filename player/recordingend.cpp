#include "player/recordingend.h"

#include <QAudioOutput>
#include <QSignalBlocker>

RecordingEnd::RecordingEnd(QObject *parent)
    : QObject(parent)
{}

void RecordingEnd::reset()
{
    begin(0);
    m_stage = Stage::None;
}

void RecordingEnd::begin(qint64 announced)
{
    m_stage = Stage::Decoding;
    m_announced = announced;
    m_handedOut = 0;
    m_ranDry = false;
    m_told = false;
}

void RecordingEnd::decoderFinished()
{
    if (m_stage == Stage::Decoding)
        m_stage = Stage::Decoded;
}

bool RecordingEnd::readerDrained(qint64 handedOut)
{
    if (m_stage != Stage::Decoded)
        return false;
    m_stage = Stage::Drained;
    m_handedOut = handedOut;
    return true;
}

void RecordingEnd::outputRanDry()
{
    if (m_stage == Stage::Decoding || m_stage == Stage::Decoded)
        m_ranDry = true;
}

bool RecordingEnd::mayBeHeldBack(const QAudioOutput &output) const
{
    // The threshold is at most the output's buffer, lowered to the announced length
    // when that is less; after an underrun it applies again.
    const qint64 threshold = m_announced > 0 ? qMin<qint64>(m_announced, output.bufferSize()) : output.bufferSize();
    return m_ranDry || m_handedOut < threshold;
}

void RecordingEnd::observe(QAudioOutput &output)
{
    if (m_stage != Stage::Drained)
        return;
    const QAudio::State state = output.state();
    if (state != QAudio::ActiveState && state != QAudio::IdleState)
        return;
    // Every write makes the output active again, so idle now, after the last write,
    // is the queue run empty. Its free room grows to the whole buffer as well,
    // which also tells an underrun that the output did not report.
    if (state == QAudio::IdleState || output.bytesFree() >= output.bufferSize()) {
        m_stage = Stage::Ended;
        emit ended();
        return;
    }
    if (!m_told && mayBeHeldBack(output)) {
        m_told = true;
        // Only resuming asks the sound server to start a stream below its threshold
        // (a stream that plays would miss a few milliseconds); the two reports are
        // no news to anyone.
        const QSignalBlocker blocker(&output);
        output.suspend();
        output.resume();
    }
}
