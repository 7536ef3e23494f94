#pragma once

#include "copy/recordingsink.h"
#include "copy/soundexport.h"

class ExportWorker;
class QThread;

// Exports each recording into a sound file of the format: the bytes are decoded
// and encoded on a thread of the sink's own, so that the dialog's thread never
// does that work; what the thread says about a file given up meanwhile is
// dropped by its number.
class ExportSink : public RecordingSink
{
    Q_OBJECT

public:
    explicit ExportSink(ExportFormat format);
    ~ExportSink() override;

    QString localName(const QString &recordingName) const override;
    bool begin(const QString &finalPath) override;
    void sizeKnown(qint64 size) override;
    void write(const QByteArray &piece) override;
    void commit() override;
    void abandon() override;

    QString title() const override;
    QString preparingText() const override;
    QString doneText(int done, int total) const override;
    QString stoppedText(int done, int total) const override;
    QString brokenText(int done, int total) const override;

private:
    const ExportFormat m_format;
    QThread *m_thread;
    ExportWorker *m_worker;
    // The number of the file in progress.
    quint64 m_serial = 0;
};
