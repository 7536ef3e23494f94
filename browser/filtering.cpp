// Filter application of the main window.
#include "browser/qtdaradorirav.h"

bool QTDaraDorirav::applyFilter() { return false; }
void QTDaraDorirav::refreshFilterChoices() {}
void QTDaraDorirav::on_filterButton_clicked(bool) {}
