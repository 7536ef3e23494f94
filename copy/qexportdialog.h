#pragma once

#include <QDialog>
#include <QScopedPointer>

#include "copy/soundexport.h"

namespace Ui {
class QExportDialog;
}

// Asks for the format the selected recordings are exported in, and says where
// they go.
class QExportDialog : public QDialog
{
    Q_OBJECT

public:
    QExportDialog(int recordings, const QString &destination, QWidget *parent = nullptr);
    ~QExportDialog() override;

    ExportFormat format() const;

private:
    const QScopedPointer<Ui::QExportDialog> ui;
};
