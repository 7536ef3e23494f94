#include "copy/qexportdialog.h"

#include <QPushButton>
#include <QSettings>

#include "ssh/remotename.h"
#include "ui_qexportdialog.h"

namespace {
// Kept as a word, not as the list's index or text: the list may grow or be
// reworded without the choice turning into another format.
QString formatWord(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Mp3:
        return QStringLiteral("mp3");
    case ExportFormat::Opus:
        return QStringLiteral("opus");
    case ExportFormat::Wav:
        break;
    }
    return QStringLiteral("wav");
}

const int wordRole = Qt::UserRole + 1;
} // namespace

QExportDialog::QExportDialog(int recordings, const QString &destination, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QExportDialog)
{
    ui->setupUi(this);
    addFormat(tr("WAV (PCM 16 бит)"), ExportFormat::Wav);
    addFormat(tr("MP3"), ExportFormat::Mp3);
    addFormat(tr("Opus"), ExportFormat::Opus);
    chooseRememberedFormat();
    ui->exportFolderLabel->setText(
        tr("Записей: %1\nВ папку: %2").arg(recordings).arg(remoteNameForDisplay(destination)));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Экспортировать"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QExportDialog::~QExportDialog() = default;

ExportFormat QExportDialog::format() const
{
    return ExportFormat(ui->exportFormatBox->currentData().toInt());
}

QString QExportDialog::formatKey()
{
    return QStringLiteral("exportFormat");
}

void QExportDialog::accept()
{
    QSettings().setValue(formatKey(), formatWord(format()));
    QDialog::accept();
}

void QExportDialog::addFormat(const QString &text, ExportFormat format)
{
    ui->exportFormatBox->addItem(text, int(format));
    ui->exportFormatBox->setItemData(ui->exportFormatBox->count() - 1, formatWord(format), wordRole);
}

// A word no entry has (from a later version, or edited by hand) leaves the first.
void QExportDialog::chooseRememberedFormat()
{
    const int index = ui->exportFormatBox->findData(QSettings().value(formatKey()).toString(), wordRole);
    if (index >= 0)
        ui->exportFormatBox->setCurrentIndex(index);
}
