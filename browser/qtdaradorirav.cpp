#include "browser/qtdaradorirav.h"
#include "browser/waitcursor.h"
#include "ui_qtdaradorirav.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QAudioOutput>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "browser/callinfo.h"
#include "browser/commandwait.h"
#include "browser/directoryorder.h"
#include "browser/filterchoices.h"
#include "browser/recordingline.h"
#include "browser/rememberedview.h"
#include "browser/selectedrows.h"
#include "browser/statusline.h"
#include "browser/tableitems.h"
#include "browser/windowlayout.h"
#include "login/connectionsettings.h"
#include "login/loginflow.h"
#include "login/qtalvlogin.h"
#include "player/sshplayer.h"
#include "ssh/handover.h"
#include "ssh/remotecommand.h"
#include "ssh/remotedeletion.h"
#include "ssh/remotelisting.h"
#include "ssh/remotename.h"
#include "ssh/sshconnection.h"

namespace {
const QString recordingsRoot = QStringLiteral("/ATS/VOICE");
// The longest a turn of the event loop spends filling the table: the window answers
// within a frame or two even while 100,000 rows go in on a busy machine.
const qint64 fillTurnMs = 12;

// The playing row is drawn bold: every width is measured as that row shows.
QFont playingRowFont(const QTableWidget *table)
{
    QFont bold = table->font();
    bold.setBold(true);
    return bold;
}

// The width a cell needs for its text: the text in the playing row's font and the
// cell's own margins.
int cellWidthFor(const QTableWidget *table, const QString &text)
{
    const QFontMetrics metrics(playingRowFont(table));
    return metrics.horizontalAdvance(text) + 2 * metrics.averageCharWidth();
}

// Wide enough for any call's date and time with the playing row's sign before it:
// every date-time shows in one format, so the widest digit in each place gives the
// widest text.
int dateTimeColumnWidth(const QTableWidget *table)
{
    // As the item delegate shows a date-time.
    const QString sample = QLocale().toString(QDateTime(QDate(2000, 12, 20), QTime(20, 20, 20)), QLocale::ShortFormat);
    const QFontMetrics metrics(playingRowFont(table));
    QChar widest = QLatin1Char('0');
    for (char digit = '0'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    QString text = sample;
    for (QChar &c : text)
        if (c.isDigit())
            c = widest;
    const int sign =
        table->iconSize().isValid() ? table->iconSize().width() : table->style()->pixelMetric(QStyle::PM_SmallIconSize);
    // The sign with its spacing, and the header's sort indicator.
    return cellWidthFor(table, text) + sign + 4 + 24;
}

// A directory's name for the eye: bytes that are no UTF-8 and line feeds shown as
// signs.
QString directoryText(const QString &directory)
{
    QString text = remoteNameForDisplay(directory);
    text.replace(QLatin1Char('\n'), QChar(0x21B5));
    return text;
}

// True when the selection covers more than one row.
bool coversSeveralRows(const QItemSelection &selection)
{
    int firstRow = -1;
    for (const QItemSelectionRange &range : selection) {
        if (range.bottom() > range.top())
            return true;
        if (firstRow >= 0 && range.top() != firstRow)
            return true;
        firstRow = range.top();
    }
    return false;
}
} // namespace

QTDaraDorirav::QTDaraDorirav(SshConnection *connection, const QString &address, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::QTDaraDorirav)
    , connection(connection)
    , address(address)
{
    registerCallInfoType();

    ui->setupUi(this);
    baseTitle = windowTitle();
    setWindowTitle(tr("%1 подключен на %2").arg(baseTitle, address));

    auto *fileModel = new QFileSystemModel(this);
    fileModel->setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    fileModel->setNameFilters({QStringLiteral("*")});
    fileModel->setNameFilterDisables(false);
    fileModel->sort(0, Qt::AscendingOrder);
    // Setting "/" first and then the empty path shows the whole file system from its
    // top, every drive where the platform has several.
    fileModel->setRootPath(QStringLiteral("/"));
    fileModel->setRootPath(QString());
    ui->treeView->setModel(fileModel);
    ui->treeView->sortByColumn(0, Qt::AscendingOrder);
    ui->treeView->setSortingEnabled(true);
    for (int column = 1; column <= 3; ++column)
        ui->treeView->hideColumn(column);

    QTableWidget *table = ui->tableWidget;
    // Qt 5 bounds the default by a minimum taken from the font, which may exceed 20.
    QHeaderView *rows = table->verticalHeader();
    rows->setMinimumSectionSize(qMin(rows->minimumSectionSize(), 20));
    rows->setDefaultSectionSize(20);
    const QStringList headers = {tr("Дата/Время"), tr("Размер"), tr("А номер"), tr("Б номер"), tr("Длительность")};
    for (int column = 0; column < headers.size(); ++column)
        table->setHorizontalHeaderItem(column, new QTableWidgetItem(headers.at(column)));
    table->setColumnWidth(0, 120);
    table->setColumnWidth(1, 60);
    // The column headers highlight nothing, yet Qt draws each one after asking whether
    // the columns beside it are wholly selected, which runs row by row against every
    // range of the selection: thousands of rows selected one by one took a tenth of a
    // second a repaint. A selection of their own, always empty, answers at once.
    QHeaderView *columns = table->horizontalHeader();
    columns->setSelectionModel(new QItemSelectionModel(table->model(), columns));
    new RememberedView(ui->treeView, table->horizontalHeader(), ui->mainSplitter, {dateTimeColumnWidth(table)}, this);
    table->setDragEnabled(false);

    // Ctrl+C hands the selected calls on as text, where the view would copy one cell.
    table->installEventFilter(this);

    statusLine = new StatusLine(statusBar(), this);
    setUpBusyIndicator();
    attachConnection();
    fillDirectoryList();

    setUpPlayback();
    new WindowLayout(ui, this);

    setWindowState(Qt::WindowMaximized);
}

QTDaraDorirav::~QTDaraDorirav()
{
    delete pendingLogin;
    pendingLogin = nullptr;
    QObject::disconnect(connection, nullptr, this, nullptr);
    // What still runs on the session ends there, without this window.
    for (const std::shared_ptr<SshJob> job :
         {std::shared_ptr<SshJob>(directoryListing), std::shared_ptr<SshJob>(recordingListing),
          std::shared_ptr<SshJob>(deletion), std::shared_ptr<SshJob>(cancelledDeletion)})
        if (job)
            job->cancel();
    // The output goes first, quietly: its destructor may run the event loop, and
    // nothing it or the reader posted may reach this window once either is gone.
    output->disconnect(this);
    player->disconnect(this);
    {
        const QSignalBlocker blocker(output);
        output->stop();
    }
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    delete output;
    output = nullptr;
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // The playback job is cancelled: it lets go of its handles on the session's
    // thread, nobody waiting for it.
    {
        const QSignalBlocker quietPlayer(player);
        player->stop();
    }
    delete player;
    player = nullptr;
    delete ui;
}

QString QTDaraDorirav::directoriesCommand(const QString &dirPath)
{
    // NUL-separated: a line feed in a directory's name cannot forge another entry.
    return QLatin1String("find ") + RemoteCommand::quoted(dirPath) + QLatin1String(" -maxdepth 1 -type d -print0");
}

QString QTDaraDorirav::recordingsCommand(const QString &dirPath)
{
    return QLatin1String("find ") + RemoteCommand::quoted(dirPath) + QLatin1String(" -maxdepth 1 ")
           + recordingFileTests() + QLatin1String(R"cmd( -printf '%s %TY-%Tm-%Td %TH:%TM:%TS %f\n')cmd");
}

void QTDaraDorirav::fillDirectoryList()
{
    if (directoryListing)
        directoryListing->cancel();
    auto job = SshJob::make<RemoteListing>(directoriesCommand(recordingsRoot + QLatin1Char('/')), QChar(0));
    directoryListing = job;
    const auto current = [this, listing = job.get()] { return directoryListing.get() == listing; };
    connect(job.get(), &RemoteListing::listed, this, [this, current](const QStringList &entries) {
        receiveHandedOver();
        if (!current())
            return;
        directoryListing.reset();
        fillDirectories(entries);
        emit directoriesListed(true);
        if (tableDueAfterDirectories) {
            tableDueAfterDirectories = false;
            refreshTable();
        }
    });
    // Without a complete listing the selector keeps what it holds.
    const auto failed = [this, current](const QString &reason) {
        if (!current())
            return;
        directoryListing.reset();
        if (!reason.isEmpty())
            statusLine->say(tr("Список каталогов не обновлён: %1").arg(reason));
        emit directoriesListed(false);
        if (tableDueAfterDirectories) {
            tableDueAfterDirectories = false;
            refreshTable();
        }
    };
    connect(job.get(), &RemoteListing::failed, this, failed);
    connect(job.get(), &SshJob::finished, this, [failed] { failed(QString()); });
    connection->start(job);
}

void QTDaraDorirav::fillDirectories(const QStringList &entries)
{
    const QString base = recordingsRoot + QLatin1Char('/');
    const QVariant shown = ui->comboBoxPath->currentData();
    const bool resultsOffered = ui->comboBoxPath->findData(resultsItemData()) >= 0;
    // Filling the selector is no choice of the user's.
    QStringList directories;
    directories.reserve(entries.size());
    for (const QString &entry : entries) {
        // Only directories below the root: a host that names anything else (a path
        // climbing out with "..") must not lead listing, copying or deleting there.
        if (!entry.startsWith(base))
            continue;
        const QString directory = entry.mid(base.size() - 1);
        const QStringList parts = directory.split(QLatin1Char('/'));
        if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")))
            continue;
        directories << directory;
    }
    // find gives them in the file system's order, which is none a reader can use.
    sortDirectories(&directories);
    const QSignalBlocker blocker(ui->comboBoxPath);
    ui->comboBoxPath->clear();
    // The item's data keeps the name as the host gave it; its text is for the eye.
    for (const QString &directory : qAsConst(directories))
        ui->comboBoxPath->addItem(directoryText(directory), directory);
    if (resultsOffered)
        ui->comboBoxPath->addItem(tr("Результаты поиска"), resultsItemData());
    const int index = ui->comboBoxPath->findData(shown);
    if (index >= 0)
        ui->comboBoxPath->setCurrentIndex(index);
}

QString QTDaraDorirav::currentDirPath() const
{
    return recordingsRoot + ui->comboBoxPath->currentData().toString() + QLatin1Char('/');
}

QString QTDaraDorirav::rowsDirPath() const
{
    return recordingsRoot + rowsDirectory.toString() + QLatin1Char('/');
}

QString QTDaraDorirav::recordingPath(int row) const
{
    const QTableWidgetItem *item = ui->tableWidget->item(row, 0);
    if (!item)
        return QString();
    const QVariant own = item->data(directoryRole);
    return recordingsRoot + (own.isValid() ? own.toString() : rowsDirectory.toString()) + QLatin1Char('/')
           + item->data(Qt::UserRole).toString();
}

bool QTDaraDorirav::isBusy() const
{
    return recordingListing || deletion || fillTimer->isActive();
}

void QTDaraDorirav::refreshTable()
{
    commandWait->stop();
    if (recordingListing) {
        recordingListing->cancel();
        recordingListing.reset();
    }
    // The newest choice wins: rows still going in are given up, and the table holds
    // none rather than part of a directory presented as the whole.
    if (fillTimer->isActive())
        abandonFilling();
    const bool searching = ui->comboBoxPath->currentData() == resultsItemData();
    // A search's records end in NUL: its paths hold the directories' names.
    const QString command = searching ? searchCommand(recordingsRoot + QLatin1Char('/'), searchCriteria)
                                      : recordingsCommand(currentDirPath());
    auto job = SshJob::make<RemoteListing>(command, searching ? QChar(0) : QChar(QLatin1Char('\n')));
    recordingListing = job;
    const QVariant directory = ui->comboBoxPath->currentData();
    const auto current = [this, listing = job.get()] { return recordingListing.get() == listing; };
    connect(job.get(), &RemoteListing::progress, this, [this, current](int records) {
        if (!current())
            return;
        commandWait->noteRecords(records);
        showBusy(tr("Загрузка списка: %1 записей").arg(records));
    });
    connect(job.get(), &RemoteListing::waitingForChannel, this, [this, current] {
        if (!current())
            return;
        commandWait->stop();
        showBusy(tr("Список ждёт конца воспроизведения: сервер разрешает одно подключение за раз"));
    });
    connect(job.get(), &RemoteListing::listed, this, [this, current, directory](const QStringList &lines) {
        receiveHandedOver();
        if (!current())
            return;
        commandWait->stop();
        recordingListing.reset();
        startFilling(lines, directory);
    });
    // The rows on screen stay what they were rather than a part presented as the
    // whole directory.
    const auto failed = [this, current](const QString &reason) {
        if (!current())
            return;
        commandWait->stop();
        recordingListing.reset();
        listingFailed(tr("Список записей не обновлён: %1")
                          .arg(reason.isEmpty() ? tr("сервер не передал его полностью") : reason));
    };
    connect(job.get(), &RemoteListing::failed, this, failed);
    connect(job.get(), &SshJob::finished, this, [failed] { failed(QString()); });
    showBusy(tr("Загрузка списка: %1 записей").arg(0));
    updateActions();
    connection->start(job);
}

void QTDaraDorirav::listingFailed(const QString &text)
{
    hideBusy();
    returnSelectorToRows();
    // Given up by the user: the rows and what was said of them stay.
    if (!text.isEmpty())
        statusLine->say(text);
    updateActions();
    emit tableRefreshed(false);
}

// The selector shows the directory whose rows the table holds.
void QTDaraDorirav::returnSelectorToRows()
{
    const int index = ui->comboBoxPath->findData(rowsDirectory);
    if (index >= 0 && index != ui->comboBoxPath->currentIndex()) {
        const QSignalBlocker blocker(ui->comboBoxPath);
        ui->comboBoxPath->setCurrentIndex(index);
    }
    // A search that brought nothing leaves nothing to choose.
    if (!showsSearchResults() && index >= 0)
        dropResultsItem();
}

void QTDaraDorirav::cancelWork()
{
    if (recordingListing) {
        commandWait->stop();
        recordingListing->cancel();
        recordingListing.reset();
        listingFailed(QString());
    }
    if (deletion) {
        // The window is free at once; the job says how far the host got when it has
        // answered for what it was given.
        deletion->stopGiving();
        cancelledDeletion = std::move(deletion);
        hideBusy();
        statusLine->say(tr("Удаление отменяется…"));
        updateActions();
        emit deletionFinished(false);
    }
}

void QTDaraDorirav::startFilling(const QStringList &lines, const QVariant &directory)
{
    QTableWidget *table = ui->tableWidget;
    // No sort until the rows are in: the listing's order, no column chosen. The
    // header's clicks wait for the last row, or each row would be sorted in as it came.
    table->setSortingEnabled(false);
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->horizontalHeader()->setSectionsClickable(false);
    table->selectionModel()->clear();
    rowsDirectory = directory;
    if (!showsSearchResults())
        dropResultsItem();
    pendingLines = lines;
    pendingNext = 0;
    rowsDue = true;
    preparedForRows = false;
    choicesTaken = false;
    pendingChoices = std::make_unique<FilterChoices>();
    longestTexts = {};
    fillTimer->start();
    fillStep();
}

// The rows put in so far go as the rows before them do, a part a turn.
void QTDaraDorirav::abandonFilling()
{
    pendingLines.clear();
    pendingNext = 0;
    rowsDue = false;
    preparedForRows = false;
    pendingChoices.reset();
    rowsDirectory = QVariant();
    fillTimer->start();
}

// A part of the work a turn of the event loop, each turn bounded in time, so that
// the window keeps answering while a large directory goes in: the rows before go,
// the new rows go in, the filter's choices are offered, then the rest.
void QTDaraDorirav::fillStep()
{
    QElapsedTimer turn;
    turn.start();
    if (!preparedForRows) {
        if (!emptyTableWithin(turn))
            return;
        if (!rowsDue) {
            fillTimer->stop();
            updateActions();
            return;
        }
        prepareForRows();
    }
    if (pendingNext < pendingLines.size()) {
        insertRowsWithin(turn);
        showBusy(tr("Загрузка списка: %1 записей").arg(ui->tableWidget->rowCount()));
        return;
    }
    if (!choicesTaken) {
        choicesTaken = true;
        offerFilterChoices(*pendingChoices);
        return;
    }
    finishFilling();
}

bool QTDaraDorirav::emptyTableWithin(const QElapsedTimer &turn)
{
    // About 2 ms of removal at a time.
    const int rowsAtOnce = 2000;
    QTableWidget *table = ui->tableWidget;
    while (table->rowCount() > 0) {
        if (turn.hasExpired(fillTurnMs))
            return false;
        table->setRowCount(qMax(0, table->rowCount() - rowsAtOnce));
    }
    return true;
}

void QTDaraDorirav::prepareForRows()
{
    QTableWidget *table = ui->tableWidget;
    const bool results = showsSearchResults();
    // The directory column is there only for search results.
    table->setColumnCount(results ? directoryColumn + 1 : directoryColumn);
    if (results)
        table->setHorizontalHeaderItem(directoryColumn, new QTableWidgetItem(tr("Каталог")));
    // Turned on over the empty table: with no column chosen the rows go in as they
    // come, where turning it on over the full table would rearrange every row once.
    table->setSortingEnabled(true);
    preparedForRows = true;
}

void QTDaraDorirav::insertRowsWithin(const QElapsedTimer &turn)
{
    // Rows decoded and put in between looks at the clock: about a millisecond.
    const int rowsAtOnce = 200;
    QTableWidget *table = ui->tableWidget;
    // Of search results, the directory of each row; the host sent candidates, the
    // criteria decide.
    const bool results = showsSearchResults();
    const SearchMatcher matcher(searchCriteria);
    while (pendingNext < pendingLines.size() && !turn.hasExpired(fillTurnMs)) {
        const int end = qMin(pendingLines.size(), pendingNext + rowsAtOnce);
        QVector<RecordingRow> rows;
        rows.reserve(end - pendingNext);
        QStringList directories;
        for (; pendingNext < end; ++pendingNext) {
            if (results) {
                std::optional<SearchHit> hit = decodeSearchRecord(pendingLines.at(pendingNext));
                if (hit && matcher.matches(hit->row)) {
                    rows.append(std::move(hit->row));
                    directories.append(hit->directory);
                }
            } else if (std::optional<RecordingRow> row = decodeRecordingLine(pendingLines.at(pendingNext))) {
                rows.append(std::move(*row));
            }
        }
        int last = table->rowCount();
        table->setRowCount(last + rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            const RecordingRow &row = rows.at(i);
            const QString numberA = remoteNameForDisplay(row.call.numberA);
            const QString numberB = remoteNameForDisplay(row.call.numberB);
            const QDateTime when = row.dateTime();
            pendingChoices->add(when, numberA, numberB);
            // The longest texts by count, measured once at the end.
            for (const auto &[column, text] :
                 {std::pair<int, const QString &>(1, row.sizeText), {2, numberA}, {3, numberB}, {4, row.duration}})
                if (text.size() > longestTexts[column].size())
                    longestTexts[column] = text;
            auto *dateItem = new QTableWidgetItem;
            dateItem->setData(Qt::DisplayRole, when);
            dateItem->setData(Qt::UserRole, row.call.fileName);
            auto *sizeItem = new NumberSortedItem(row.sizeText, row.sizeBytes);
            sizeItem->setData(Qt::UserRole, QVariant::fromValue(row.call));
            table->setItem(last, 0, dateItem);
            table->setItem(last, 1, sizeItem);
            table->setItem(last, 2, new QTableWidgetItem(numberA));
            table->setItem(last, 3, new QTableWidgetItem(numberB));
            table->setItem(last, 4, new NumberSortedItem(row.duration, row.durationSeconds()));
            if (results) {
                const QString directory = directoryText(directories.at(i));
                if (directory.size() > longestTexts[directoryColumn].size())
                    longestTexts[directoryColumn] = directory;
                dateItem->setData(directoryRole, directories.at(i));
                table->setItem(last, directoryColumn, new QTableWidgetItem(directory));
            }
            ++last;
        }
    }
}

void QTDaraDorirav::finishFilling()
{
    QTableWidget *table = ui->tableWidget;
    fillTimer->stop();
    pendingLines.clear();
    rowsDue = false;
    preparedForRows = false;
    pendingChoices.reset();
    fitColumns();
    hideBusy();
    table->horizontalHeader()->setSectionsClickable(true);
    if (ui->filterButton->isChecked() && !applyFilter())
        ui->filterButton->setChecked(false);
    showFilterSummary();
    if (showsSearchResults())
        showFoundSummary();
    updateActions();
    emit tableRefreshed(true);
}

// Columns grow to show their longest value whole, also in the playing row; they
// never shrink below what the user made them.
void QTDaraDorirav::fitColumns()
{
    QTableWidget *table = ui->tableWidget;
    for (int column = 1; column < int(longestTexts.size()); ++column) {
        const int needed = cellWidthFor(table, longestTexts[column]);
        if (!longestTexts[column].isEmpty() && table->columnWidth(column) < needed)
            table->setColumnWidth(column, needed);
    }
}

void QTDaraDorirav::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the show the program asked for; restoring from minimized is spontaneous.
    if (!event->spontaneous() && !shownOnce) {
        shownOnce = true;
        QTimer::singleShot(200, this, &QTDaraDorirav::slotShowEvent);
    }
}

// The directories too: one made on the host since shows up, the current one stays.
void QTDaraDorirav::on_refreshButton_clicked()
{
    fillDirectoryList();
    tableDueAfterDirectories = true;
}

void QTDaraDorirav::setUpBusyIndicator()
{
    fillTimer = new QTimer(this);
    fillTimer->setInterval(0);
    connect(fillTimer, &QTimer::timeout, this, &QTDaraDorirav::fillStep);

    commandWait = new CommandWait(this);
    connect(commandWait, &CommandWait::waiting, this, [this](const QString &text) {
        if (recordingListing)
            showBusy(text);
    });
    busyBar = new QProgressBar(this);
    busyBar->setRange(0, 0);
    busyBar->setMaximumWidth(120);
    busyBar->setMaximumHeight(16);
    busyBar->setTextVisible(false);
    busyBar->hide();
    cancelButton = new QPushButton(tr("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("cancelWorkButton"));
    cancelButton->hide();
    statusBar()->addPermanentWidget(busyBar);
    statusBar()->addPermanentWidget(cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, &QTDaraDorirav::cancelWork);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QTDaraDorirav::cancelWork);
}

void QTDaraDorirav::showBusy(const QString &text)
{
    busyBar->show();
    cancelButton->setVisible(recordingListing || deletion);
    statusLine->setProgress(text);
}

void QTDaraDorirav::hideBusy()
{
    busyBar->hide();
    cancelButton->hide();
    statusLine->setProgress(QString());
}

QVector<int> QTDaraDorirav::selectedVisibleRows() const
{
    const QTableWidget *table = ui->tableWidget;
    QVector<int> rows = wholeSelectedRows(table->selectionModel()->selection(), table->rowCount(), table->columnCount());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [table](int row) { return table->isRowHidden(row); }),
               rows.end());
    return rows;
}

QStringList QTDaraDorirav::selectedRecordingPaths() const
{
    const QTableWidget *table = ui->tableWidget;
    const QVector<int> rows = selectedVisibleRows();
    QStringList paths;
    paths.reserve(rows.size());
    for (int row : rows) {
        if (table->item(row, 0))
            paths << recordingPath(row);
    }
    return paths;
}

bool QTDaraDorirav::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tableWidget && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copySelectedCalls();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// One line per selected call the user can see, in the table's order: date, time,
// duration, A and B number, and of search results the directory, separated by
// tabs as a spreadsheet takes them.
void QTDaraDorirav::copySelectedCalls()
{
    const QTableWidget *table = ui->tableWidget;
    QVector<int> rows = selectedVisibleRows();
    std::sort(rows.begin(), rows.end());
    const bool results = showsSearchResults();
    QStringList lines;
    for (int row : qAsConst(rows)) {
        const QTableWidgetItem *item = table->item(row, 1);
        const callInfo call = item ? item->data(Qt::UserRole).value<callInfo>() : callInfo();
        const QTableWidgetItem *duration = table->item(row, 4);
        QStringList fields{QLocale().toString(call.date, QLocale::ShortFormat),
                           call.time.toString(QStringLiteral("hh:mm:ss")), duration ? duration->text() : QString(),
                           table->item(row, 2)->text(), table->item(row, 3)->text()};
        if (const QTableWidgetItem *directory = results ? table->item(row, directoryColumn) : nullptr)
            fields << directory->text();
        lines << fields.join(QLatin1Char('\t'));
    }
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void QTDaraDorirav::on_aboutButton_clicked()
{
    const QString site = QStringLiteral(DARADORIRAV_SITE_URL).toHtmlEscaped();
    const QString mail = QStringLiteral(DARADORIRAV_SUPPORT_MAIL).toHtmlEscaped();
    const QString text = QLatin1String("<center><b>") + tr("Менеджер записей разговора") + QLatin1Char(' ')
                         + QLatin1String(DARADORIRAV_VERSION) + QLatin1String("</b><br>") + tr("основан на Qt")
                         + QLatin1Char(' ') + QLatin1String(qVersion()) + QLatin1String("<br></center>")
                         + QLatin1String("<center><a href=\"") + site + QLatin1String("\">") + site
                         + QLatin1String("</a></center>") + QLatin1String("<center><a href=\"mailto:") + mail
                         + QLatin1String("\">") + tr("Техническая поддержка") + QLatin1String("</a></center>");
    QMessageBox::about(this, tr("О программе"), text);
}

void QTDaraDorirav::on_tableWidget_itemSelectionChanged()
{
    updateActions();
    QTableWidget *table = ui->tableWidget;
    const QItemSelectionModel *selection = table->selectionModel();
    if (!selection->hasSelection() || coversSeveralRows(selection->selection())) {
        statusLine->describeSelection(QString());
        return;
    }
    const QModelIndex current = table->currentIndex();
    if (!current.isValid())
        return;
    const QTableWidgetItem *item = table->item(current.row(), 1);
    const callInfo call = item ? item->data(Qt::UserRole).value<callInfo>() : callInfo();
    statusLine->describeSelection(call.statusText());
}

void QTDaraDorirav::on_comboBoxPath_currentIndexChanged(int)
{
    if (isVisible())
        refreshTable();
}

void QTDaraDorirav::slotShowEvent()
{
    // The first rows need the directories: they come first.
    if (directoryListing)
        tableDueAfterDirectories = true;
    else
        refreshTable();
}

void QTDaraDorirav::on_treeView_doubleClicked(QModelIndex index)
{
    const auto *model = qobject_cast<const QFileSystemModel *>(ui->treeView->model());
    if (!model)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(model->filePath(index)));
}

void QTDaraDorirav::connectionBroken(const QString &reason)
{
    // A recording that has all arrived plays to its end.
    if (!player->playsOnWithoutHost())
        stopPlayback();
    showConnectionState();
    ui->connectionBannerText->setText(reason);
}

void QTDaraDorirav::on_reconnectButton_clicked()
{
    if (reconnecting) {
        // The button cancels while the try goes on.
        reconnecting = false;
        connection->cancelConnecting();
        ui->reconnectButton->setText(tr("Переподключиться"));
        ui->connectionBannerText->setText(connection->brokenReason());
        emit reconnectFinished(false);
        return;
    }
    stopPlayback();
    cancelWork();
    reconnecting = true;
    ui->connectionBannerText->setText(tr("Подключение…"));
    ui->reconnectButton->setText(tr("Отмена"));
    connection->reconnect();
}

void QTDaraDorirav::reconnected()
{
    if (!reconnecting)
        return;
    reconnecting = false;
    ui->reconnectButton->setText(tr("Переподключиться"));
    showConnectionState();
    statusLine->sayPassing(tr("Подключено к %1").arg(address));
    // Back to the directory the user was in, then its rows as the host has them now.
    fillDirectoryList();
    tableDueAfterDirectories = true;
    emit reconnectFinished(true);
}

void QTDaraDorirav::reconnectFailed(const QString &reason)
{
    if (!reconnecting)
        return;
    reconnecting = false;
    ui->reconnectButton->setText(tr("Переподключиться"));
    // The saved values no longer do: ask as at start-up.
    askForLogin(*connection, reason, [this](bool connected, const QString &typedAddress) {
        if (connected) {
            address = typedAddress;
            reconnecting = true;
            reconnected();
            return;
        }
        ui->connectionBannerText->setText(connection->failureReason());
        emit reconnectFinished(false);
    });
}

void QTDaraDorirav::showConnectionState()
{
    const bool up = connection->isConnected();
    ui->connectionBanner->setVisible(!up);
    setWindowTitle(up ? tr("%1 подключен на %2").arg(baseTitle, address)
                      : tr("%1: нет связи с %2").arg(baseTitle, address));
    updateActions();
}

void QTDaraDorirav::updateActions()
{
    const bool up = connection->isConnected();
    // What the table is being changed by goes first: nothing waits behind it.
    const bool busy = isBusy();
    // Acting on nothing is no action: these wait for a row (Stop does not).
    const bool chosen = ui->tableWidget->selectionModel()->hasSelection();
    // Stop stays, for a recording that plays on without the host.
    ui->playButton->setEnabled(playing || (up && !deletion && chosen));
    ui->comboBoxPath->setEnabled(up && !deletion);
    ui->refreshButton->setEnabled(up && !playing && !deletion);
    // A search's rows go in as a listing's do: not over rows still going in.
    ui->searchButton->setEnabled(up && !playing && !busy);
    for (QPushButton *button : {ui->copyButton, ui->exportButton, ui->deleteButton})
        button->setEnabled(up && !playing && !busy && chosen);
    ui->filterButton->setEnabled(!playing && !fillTimer->isActive());
    ui->switchHostButton->setEnabled(!pendingLogin && !reconnecting);
}
