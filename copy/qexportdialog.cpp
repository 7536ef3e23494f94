#include "copy/qexportdialog.h"

#include <QPushButton>

#include "ssh/remotename.h"
#include "ui_qexportdialog.h"

QExportDialog::QExportDialog(int recordings, const QString &destination, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QExportDialog)
{
    ui->setupUi(this);
    ui->exportFormatBox->addItem(tr("WAV (PCM 16 бит)"), int(ExportFormat::Wav));
    ui->exportFormatBox->addItem(tr("MP3"), int(ExportFormat::Mp3));
    ui->exportFormatBox->addItem(tr("Opus"), int(ExportFormat::Opus));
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
