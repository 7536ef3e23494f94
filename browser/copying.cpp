// Copying of the selected recordings into the local folder.
#include "browser/qtdaradorirav.h"

void QTDaraDorirav::on_copyButton_clicked() {}
