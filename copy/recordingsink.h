#pragma once

#include <QObject>
#include <QString>

#include <memory>

class PartFile;

// What the copy dialog does with the bytes of each recording: a sink writes them
// into a local file under a temporary name (PartFile) and gives it its final
// name once the recording has been taken whole. A sink may work on another
// thread: it says when it is done with bytes (the download's flow follows that)
// and when the file has its name.
class RecordingSink : public QObject
{
    Q_OBJECT

public:
    enum class Failure { Write, NotSound };

    // The local file's name for the recording's name.
    virtual QString localName(const QString &recordingName) const = 0;
    // Starts the local file for the final path; false when it cannot be created.
    virtual bool begin(const QString &finalPath) = 0;
    // The recording's size, known once it is open on the host; before any bytes.
    virtual void sizeKnown(qint64 size) { Q_UNUSED(size) }
    virtual void write(const QByteArray &piece) = 0;
    // The recording has been given whole: the file gets its final name.
    virtual void commit() = 0;
    // The file in progress is given up: nothing stays under its final name, and
    // nothing more is said about it.
    virtual void abandon() = 0;

    // The dialog's texts for what the sink does.
    virtual QString title() const;
    virtual QString preparingText() const;
    // count is "done N of M"; how the whole run ended.
    virtual QString doneText(int done, int total) const;
    virtual QString stoppedText(int done, int total) const;
    virtual QString brokenText(int done, int total) const;

signals:
    void consumed(qint64 bytes);
    // The file in progress could not be made; the sink has given it up.
    void failed(RecordingSink::Failure failure);
    void committed(bool ok);
};

// Keeps the recording's bytes as they are, on the calling thread.
class CopySink : public RecordingSink
{
    Q_OBJECT

public:
    CopySink();
    ~CopySink() override;

    QString localName(const QString &recordingName) const override { return recordingName; }
    bool begin(const QString &finalPath) override;
    void write(const QByteArray &piece) override;
    void commit() override;
    void abandon() override;

private:
    std::unique_ptr<PartFile> m_file;
};
