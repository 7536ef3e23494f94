/*
 * Holds the texts for a plain copy and a sink that works on the caller's thread: consumed, failed
 * or committed is emitted before write() or commit() returns. Both need the file of a successful
 * begin(), which is gone after a failure, a commit or an abandon.
 */
#include "copy/recordingsink.h"

#include "copy/partfile.h"

QString RecordingSink::title() const
{
    return tr("Копирование");
}

QString RecordingSink::preparingText() const
{
    return tr("Подготовка к копированию…");
}

QString RecordingSink::doneText(int done, int total) const
{
    return tr("Копирование завершено, скопировано записей: %1 из %2").arg(done).arg(total);
}

QString RecordingSink::stoppedText(int done, int total) const
{
    return tr("Копирование остановлено, скопировано записей: %1 из %2").arg(done).arg(total);
}

QString RecordingSink::brokenText(int done, int total) const
{
    return tr("Копирование прервано: нет связи с сервером по SFTP, скопировано записей: %1 из %2").arg(done).arg(total);
}

CopySink::CopySink() = default;

CopySink::~CopySink() = default;

bool CopySink::begin(const QString &finalPath)
{
    m_file = std::make_unique<PartFile>(finalPath);
    if (m_file->open())
        return true;
    m_file.reset();
    return false;
}

void CopySink::write(const QByteArray &piece)
{
    if (m_file->write(piece)) {
        emit consumed(piece.size());
        return;
    }
    // Released before the signal: a slot may begin the next file, which a later reset would
    // discard.
    m_file.reset();
    emit failed(Failure::Write);
}

void CopySink::commit()
{
    const bool ok = m_file->commit();
    m_file.reset();
    emit committed(ok);
}

void CopySink::abandon()
{
    m_file.reset();
}
