#include "player/recordingend.h"

#include <QAudioOutput>
#include <QSignalBlocker>

RecordingEnd::RecordingEnd(QObject *parent)
    : QObject(parent)
{}

void RecordingEnd::reset()
{
    m_stage = Stage::None;
    m_told = false;
}

void RecordingEnd::begin()
{
    m_stage = Stage::Decoding;
    m_told = false;
}

void RecordingEnd::decoderFinished()
{
    if (m_stage == Stage::Decoding)
        m_stage = Stage::Decoded;
}

bool RecordingEnd::readerDrained()
{
    if (m_stage != Stage::Decoded)
        return false;
    m_stage = Stage::Drained;
    return true;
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
    if (!m_told) {
        m_told = true;
        // Resuming is what asks the sound server to start the stream below its
        // threshold; the two reports are no news to anyone.
        const QSignalBlocker blocker(&output);
        output.suspend();
        output.resume();
    }
}
