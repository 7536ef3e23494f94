#pragma once

#include <QDialog>
#include <QScopedPointer>

#include "copy/soundexport.h"

namespace Ui {
class QExportDialog;
}

// Asks for the format the selected recordings are exported in, and says where
// they go. The format chosen last is offered first.
class QExportDialog : public QDialog
{
    Q_OBJECT

public:
    QExportDialog(int recordings, const QString &destination, QWidget *parent = nullptr);
    ~QExportDialog() override;

    ExportFormat format() const;

    // The settings key of the last chosen format, kept as a word: wav, mp3, opus.
    static QString formatKey();

public slots:
    void accept() override;

private:
    void addFormat(const QString &text, ExportFormat format);
    void chooseRememberedFormat();

    const QScopedPointer<Ui::QExportDialog> ui;
};
