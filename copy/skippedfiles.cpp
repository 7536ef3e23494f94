#include "copy/skippedfiles.h"

#include "ssh/remotename.h"

namespace {
// More names would make the message taller than the screen for a big selection.
const int namesShown = 5;
} // namespace

void SkippedFiles::add(const QString &remotePath)
{
    m_names << remoteNameForDisplay(remotePath.section(QLatin1Char('/'), -1));
}

QString SkippedFiles::summary() const
{
    QStringList shown = m_names.mid(0, namesShown);
    if (m_names.size() > namesShown)
        shown << QStringLiteral("…");
    return tr("Пропущено файлов: %1 — не звук: %2").arg(m_names.size()).arg(shown.join(QStringLiteral(", ")));
}

QString SkippedFiles::note() const
{
    return tr("пропущено файлов: %1 — не звук").arg(m_names.size());
}
