/*
 * Each call on the sink is posted as a closure to a worker object on a second thread, whose event
 * queue keeps them in the order they were made: begin, sizeKnown, the pieces, then commit or
 * abandon. The worker's signals come back queued with the serial of their file, and the sink
 * passes them on only while that serial is its current one. After a failure the worker holds no
 * file, so pieces still in the queue fall through until the next start.
 */
#include "copy/exportsink.h"

#include <QThread>

#include "copy/partfile.h"

// On the sink's thread: one file at a time, in the order the sink asks.
class ExportWorker : public QObject
{
    Q_OBJECT

public:
    explicit ExportWorker(ExportFormat format)
        : m_format(format)
    {}
    ~ExportWorker() override { drop(); }

    void start(quint64 serial, const std::shared_ptr<PartFile> &file)
    {
        drop();
        m_serial = serial;
        m_file = file;
    }

    void setSize(qint64 size)
    {
        // The encoder needs the size up front, so it is made here and not in start(). It writes
        // straight to the descriptor, which stays valid only while m_file lives.
        if (m_file)
            m_export = std::make_unique<SoundExport>(m_format, size, m_file->descriptor());
    }

    void take(const QByteArray &piece)
    {
        if (!m_export)
            return;
        settle(m_export->take(piece.constData(), piece.size()));
        // settle() may have dropped the encoder; the piece is then answered by failed() alone, not
        // by consumed() as well.
        if (m_export)
            emit consumed(m_serial, piece.size());
    }

    void commit()
    {
        if (!m_export)
            return;
        if (!settle(m_export->finish()))
            return;
        // The encoder must be gone before the file is renamed and its descriptor closed.
        m_export.reset();
        const bool ok = m_file->commit();
        m_file.reset();
        emit committed(m_serial, ok);
    }

    // The encoder goes before the file it writes to.
    void drop()
    {
        m_export.reset();
        m_file.reset();
    }

signals:
    void consumed(quint64 serial, qint64 bytes);
    void failed(quint64 serial, RecordingSink::Failure failure);
    void committed(quint64 serial, bool ok);

private:
    // False when the file had to be given up.
    bool settle(SoundExport::Result result)
    {
        if (result == SoundExport::Result::Ok)
            return true;
        drop();
        emit failed(m_serial, result == SoundExport::Result::NotSound ? RecordingSink::Failure::NotSound
                                                                      : RecordingSink::Failure::Write);
        return false;
    }

    const ExportFormat m_format;
    quint64 m_serial = 0;
    std::shared_ptr<PartFile> m_file;
    std::unique_ptr<SoundExport> m_export;
};

ExportSink::ExportSink(ExportFormat format)
    : m_format(format)
    , m_thread(new QThread)
    , m_worker(new ExportWorker(format))
{
    // Failure crosses threads in a queued signal, which needs the type registered.
    qRegisterMetaType<RecordingSink::Failure>("RecordingSink::Failure");
    m_thread->setObjectName(QStringLiteral("export"));
    m_worker->moveToThread(m_thread);
    // The worker goes with its thread, whose object goes once the thread has ended:
    // the sink never waits for a file being encoded.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_worker, &ExportWorker::consumed, this, [this](quint64 serial, qint64 bytes) {
        // For example, file 3 is abandoned (serial 4) and the next one begun (serial 5): a late
        // signal carrying 3 matches neither and is dropped.
        if (serial == m_serial)
            emit consumed(bytes);
    });
    connect(m_worker, &ExportWorker::failed, this, [this](quint64 serial, RecordingSink::Failure failure) {
        if (serial == m_serial)
            emit failed(failure);
    });
    connect(m_worker, &ExportWorker::committed, this, [this](quint64 serial, bool ok) {
        if (serial == m_serial)
            emit committed(ok);
    });
    m_thread->start();
}

ExportSink::~ExportSink()
{
    m_thread->quit();
}

QString ExportSink::localName(const QString &recordingName) const
{
    return exportedName(recordingName, m_format);
}

bool ExportSink::begin(const QString &finalPath)
{
    // Opened on the caller's thread, so that a folder that can't be written to is reported by the
    // return value. The closure and the worker share the file, and the last to let go removes it
    // unless it was committed.
    auto file = std::make_shared<PartFile>(finalPath);
    if (!file->open())
        return false;
    const quint64 serial = ++m_serial;
    // The closure captures the worker and not the sink, which may be gone by the time it runs.
    ExportWorker *worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, serial, file] { worker->start(serial, file); });
    return true;
}

void ExportSink::sizeKnown(qint64 size)
{
    ExportWorker *worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, size] { worker->setSize(size); });
}

void ExportSink::write(const QByteArray &piece)
{
    ExportWorker *worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, piece] { worker->take(piece); });
}

void ExportSink::commit()
{
    ExportWorker *worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker] { worker->commit(); });
}

void ExportSink::abandon()
{
    // Raised although no file begins, so that signals already queued for the abandoned file no
    // longer match.
    ++m_serial;
    ExportWorker *worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker] { worker->drop(); });
}

QString ExportSink::title() const
{
    return tr("Экспорт");
}

QString ExportSink::preparingText() const
{
    return tr("Подготовка к экспорту…");
}

QString ExportSink::doneText(int done, int total) const
{
    return tr("Экспорт завершён, экспортировано записей: %1 из %2").arg(done).arg(total);
}

QString ExportSink::stoppedText(int done, int total) const
{
    return tr("Экспорт остановлен, экспортировано записей: %1 из %2").arg(done).arg(total);
}

QString ExportSink::brokenText(int done, int total) const
{
    return tr("Экспорт прерван: нет связи с сервером по SFTP, экспортировано записей: %1 из %2").arg(done).arg(total);
}

#include "exportsink.moc"
