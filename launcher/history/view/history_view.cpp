/*
 * Shows recorded runs in a filterable table with details and a margin plot for the current one,
 * loads a run back into the form, exports selected runs as CSV and has two plan runs compared.
 * Runs come from a local record read bit by bit or, in store mode, from the lines an external
 * program prints; refresh() starts either. RunTableModel keeps all runs oldest first and maps the
 * visible rows onto them newest first, and its signals drive the details pane. Listing and
 * comparing finish in signal handlers, after the starting call has returned. Pointers to runs hold
 * until the model next changes.
 */
#include "history/view/history_view.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "form/form_from_arguments.h"
#include "history/history_table.h"
#include "history/view/margin_from_record.h"
#include "scan/margin_plot.h"
#include "scan/margin_results.h"
#include "window/child_process.h"

namespace history {

static QString q(const std::string& text) { return QString::fromStdString(text); }

// The recorded UTC time as local time; the text itself when it is no time.
static QString localTime(const std::string& recorded) {
    // A text ending in Z parses as UTC, which toLocalTime() then shifts: 10:00:00Z reads 12:00:00
    // on a machine at UTC+2.
    const QDateTime time = QDateTime::fromString(q(recorded), Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : q(recorded);
}

static QString dutText(const HistoryRun& run) {
    // Empty when neither id was recorded. With just one, "?" holds the other's place, so a lone
    // device id 0x12 reads "? 0x12" and can't be taken for a vendor.
    if (!run.vendorId && !run.deviceId) return {};
    return q(run.vendorId.value_or("?")) + QLatin1Char(' ') + q(run.deviceId.value_or("?"));
}

// What the store adds to a run: where and on which unit it ran.
struct RunPlace {
    // Kept beside the run rather than in it; a run from the local record has all three empty.
    QString host, adapter, unit;
};

// The runs read so far in file order, and the rows the filter lets through,
// newest first.
class RunTableModel : public QAbstractTableModel {
public:
    // The order is shared with the names in headerData() and the first five widths set in the
    // view's constructor, so a new column has to be added in step there. ColumnCount stays last
    // because it is the count.
    enum Column { Time, Program, Run, Dut, Status, Bench, Unit, Results, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        // A table has no child rows, so a valid parent gets 0, as Qt expects of a flat model.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // In the order of Column and indexed by section directly, so section must be below
        // ColumnCount.
        static const char* const names[] = {"Time", "Program", "Run", "DUT (vendor device)", "Status",
                                            "Bench", "Unit", "Results"};
        return QString::fromLatin1(names[section]);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Rows outside the table give an empty value for every role, so the cases below can use r
        // freely.
        const HistoryRun* r = run(index.row());
        if (!r) return {};
        if (role == Qt::ToolTipRole && index.column() == Time) return q(r->time) + QStringLiteral(" UTC");
        // One result a line, and uncut, as the cell itself may be shortened.
        if (role == Qt::ToolTipRole && index.column() == Results)
            return q(resultsText(*r)).replace(QStringLiteral(", "), QStringLiteral("\n"));
        if (role == Qt::ToolTipRole && index.column() == Bench) return place(index.row()).adapter;
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
            case Time:
                return localTime(r->time);
            case Program:
                return q(r->program);
            case Run:
                return q(r->run.value_or(""));
            case Dut:
                return dutText(*r);
            case Status:
                return q(statusText(r->status));
            case Bench:
                return place(index.row()).host;
            case Unit:
                return place(index.row()).unit;
            case Results: {
                QString text = q(resultsText(*r));
                // Keeps long results cheap to lay out: 350 characters become the first 200 and an
                // ellipsis, while the tooltip still has them all.
                if (text.size() > 200) text = text.left(200) + QStringLiteral("…");
                return text;
            }
        }
        return {};
    }

    const HistoryRun* run(int row) const {
        if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
        // Two steps: the visible row gives an index into runs_. With rows_ {4, 2}, row 0 is
        // runs_[4] and row 1 is runs_[2]. The pointer is good until append() or clear(), as
        // growing runs_ may move its elements.
        return &runs_[rows_[static_cast<std::size_t>(row)]];
    }
    // All runs read, hidden ones included; rowCount() has just those the filter lets through.
    int total() const { return static_cast<int>(runs_.size()); }

    const RunPlace& place(int row) const {
        // Static, so a reference can be returned for a row that doesn't exist.
        static const RunPlace none;
        if (row < 0 || row >= static_cast<int>(rows_.size())) return none;
        const std::size_t i = rows_[static_cast<std::size_t>(row)];
        return i < places_.size() ? places_[i] : none;
    }

    void setFilter(Filter filter) {
        // A full reset, because any row may come or go; views drop their selection and current row
        // with it.
        beginResetModel();
        filter_ = std::move(filter);
        rows_.clear();
        // Walks backwards so the newest run lands in row 0. The test comes before the decrement,
        // so with three runs i takes 2, 1, 0 and the unsigned index can't wrap inside the loop;
        // with none the body isn't entered.
        for (std::size_t i = runs_.size(); i-- > 0;)
            if (shows(i)) rows_.push_back(i);
        endResetModel();
    }

    void clear() {
        beginResetModel();
        runs_.clear();
        places_.clear();
        rows_.clear();
        endResetModel();
    }

    // New runs go on top; `places` beside them (none: from the local record).
    void append(std::vector<HistoryRun> runs, std::vector<RunPlace> places = {}) {
        // Indices of the new runs that pass the filter, collected first because beginInsertRows()
        // has to know their number before rows_ changes.
        std::vector<std::size_t> shown;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            runs_.push_back(std::move(runs[k]));
            // A place is pushed for each run, an empty one if need be, so both vectors stay the
            // same length.
            places_.push_back(k < places.size() ? std::move(places[k]) : RunPlace{});
            if (shows(runs_.size() - 1)) shown.push_back(runs_.size() - 1);
        }
        // Nothing visible changed, so no signal goes out, yet total() has grown: callers have to
        // refresh the count themselves.
        if (shown.empty()) return;
        // The first visible rows come as a reset, which also makes the view run showCurrent().
        // Later ones come as an insertion at the top, so the selection and the current row move
        // down with their runs.
        const bool whole = rows_.empty();
        if (whole)
            beginResetModel();
        else
            beginInsertRows({}, 0, static_cast<int>(shown.size()) - 1);
        // Read order to newest first. With rows_ {2, 1, 0} and new runs 3 and 4, shown {3, 4}
        // turns to {4, 3} and rows_ ends as {4, 3, 2, 1, 0}.
        std::reverse(shown.begin(), shown.end());
        rows_.insert(rows_.begin(), shown.begin(), shown.end());
        if (whole)
            endResetModel();
        else
            endInsertRows();
    }

private:
    // The filter's text may also name the bench or the unit.
    bool shows(std::size_t i) const {
        // The run's own texts first; the place is looked at only when they don't match and there
        // is text to look for.
        if (filter_.matches(runs_[i])) return true;
        if (filter_.text.empty()) return false;
        // The same filter without its text leaves the status test alone. With "lab" and Failed, a
        // run on host "Lab-2" shows if it failed, but a passed one there stays hidden.
        Filter status = filter_;
        status.text.clear();
        const QString text = q(filter_.text);
        return status.matches(runs_[i]) && (places_[i].host.contains(text, Qt::CaseInsensitive) ||
                                            places_[i].unit.contains(text, Qt::CaseInsensitive));
    }

    // Every run in the order it was added; places_[i] belongs to runs_[i], so the two are filled,
    // cleared and reordered together.
    std::vector<HistoryRun> runs_;
    std::vector<RunPlace> places_;
    // Indices into runs_, newest first. Indices rather than pointers, since they stay right when
    // runs_ grows.
    std::vector<std::size_t> rows_;
    // Kept so that append() can judge new runs by the filter in force; clear() leaves it as it is.
    Filter filter_;
};

}  // namespace history

using history::HistoryRun;
using history::RunPlace;
using history::RunTableModel;
using history::q;

// Builds the widgets first and connects them last, so no slot runs before the members it uses
// exist. Filling the status box, for one, already changes its current index.
HistoryView::HistoryView(QWidget* parent)
    : QWidget(parent),
      tail_(std::make_unique<history::RecordTail>()),
      model_(new RunTableModel(this)),
      watcher_(new QFileSystemWatcher(this)),
      poll_(new QTimer(this)),
      pending_(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("HistoryFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filter: run, argument, result, DUT id, error…"));
    filter_->setClearButtonEnabled(true);
    filter_->setAccessibleName(QStringLiteral("Filter"));
    status_ = new QComboBox(this);
    status_->setObjectName(QStringLiteral("HistoryStatus"));
    status_->setAccessibleName(QStringLiteral("Status"));
    // Each entry carries its enum value as data, which applyFilter() reads back, so the texts and
    // their order can change freely.
    status_->addItem(QStringLiteral("All"), static_cast<int>(history::StatusFilter::All));
    status_->addItem(QStringLiteral("Passed"), static_cast<int>(history::StatusFilter::Passed));
    status_->addItem(QStringLiteral("Failed"), static_cast<int>(history::StatusFilter::Failed));
    status_->addItem(QStringLiteral("Bad command line"), static_cast<int>(history::StatusFilter::BadCommandLine));
    status_->addItem(QStringLiteral("Not passed"), static_cast<int>(history::StatusFilter::NotPassed));
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("HistoryCount"));
    // The unit tag of the DUT on the bench: set once per DUT, every run the
    // window starts records it.
    unit_ = new QLineEdit(this);
    unit_->setObjectName(QStringLiteral("HistoryUnit"));
    unit_->setPlaceholderText(QStringLiteral("Unit tag of this DUT"));
    unit_->setAccessibleName(QStringLiteral("Unit tag"));
    unit_->setToolTip(QStringLiteral("Recorded with every run the window starts (TARVEX_UNIT)"));
    unit_->setMaximumWidth(180);
    bar->addWidget(filter_, 1);
    bar->addWidget(status_);
    bar->addWidget(unit_);
    bar->addWidget(count_);
    layout->addLayout(bar);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    // A widget created with the splitter as parent becomes its next pane: the runs are pane 0, the
    // plan runs 1 and the details with the plot 2. The stretch factors below count on that order.
    table_ = new QTableView(splitter);
    table_->setObjectName(QStringLiteral("HistoryTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Fixed row heights and no fitting to contents: a long record opens at once.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setStretchLastSection(true);
    // For Time to Status, columns 0 to 4. Bench and Unit get theirs by name, and Results, being
    // last, stretches over the rest.
    const int widths[] = {140, 100, 170, 160, 110};
    for (int column = 0; column < 5; ++column) table_->setColumnWidth(column, widths[column]);
    table_->setColumnWidth(RunTableModel::Bench, 120);
    table_->setColumnWidth(RunTableModel::Unit, 90);
    // Both stay hidden until setStoreMode(true), as local runs have no place to show.
    table_->setColumnHidden(RunTableModel::Bench, true);
    table_->setColumnHidden(RunTableModel::Unit, true);

    // The store's plan runs: two of them are what Compare with… compares.
    planTable_ = new QTableWidget(0, 5, splitter);
    planTable_->setObjectName(QStringLiteral("HistoryPlans"));
    planTable_->setAccessibleName(QStringLiteral("Plan runs"));
    planTable_->setHorizontalHeaderLabels({QStringLiteral("Plan run started"), QStringLiteral("Plan"),
                                           QStringLiteral("Unit"), QStringLiteral("Bench"),
                                           QStringLiteral("Folder")});
    planTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    planTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    planTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    planTable_->verticalHeader()->hide();
    planTable_->horizontalHeader()->setStretchLastSection(true);
    planTable_->hide();

    auto* lower = new QSplitter(Qt::Horizontal, splitter);
    details_ = new QPlainTextEdit(lower);
    details_->setObjectName(QStringLiteral("HistoryDetails"));
    details_->setReadOnly(true);
    details_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    plotBox_ = new QWidget(lower);
    auto* plotLayout = new QVBoxLayout(plotBox_);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    plotEntries_ = new QComboBox(plotBox_);
    plotEntries_->setAccessibleName(QStringLiteral("Margin plot"));
    plot_ = new MarginPlot(plotBox_);
    plotSource_ = new QLabel(plotBox_);
    plotSource_->setWordWrap(true);
    plotLayout->addWidget(plotEntries_);
    plotLayout->addWidget(plot_, 1);
    plotLayout->addWidget(plotSource_);
    plotBox_->hide();
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);  // the plan runs, with a store
    splitter->setStretchFactor(2, 2);
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    runAgain_ = new QPushButton(QStringLiteral("Run again"), this);
    runAgain_->setToolTip(QStringLiteral("Load the run's arguments into the form"));
    export_ = new QPushButton(QStringLiteral("Export CSV…"), this);
    compare_ = new QPushButton(QStringLiteral("Compare with…"), this);
    compare_->setToolTip(QStringLiteral("Compare two plan runs: their BER, margins and measurements side by side"));
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("HistoryMessage"));
    message_->setWordWrap(true);
    buttons->addWidget(runAgain_);
    buttons->addWidget(export_);
    buttons->addWidget(compare_);
    buttons->addWidget(message_, 1);
    layout->addLayout(buttons);

    // Changes come in bursts (a write, then the folder's change): read once.
    pending_->setSingleShot(true);
    // Each notice starts the timer anew, so refresh() runs 50 ms after the last one of a burst.
    pending_->setInterval(50);
    connect(pending_, &QTimer::timeout, this, &HistoryView::refresh);
    auto later = [this] { pending_->start(); };
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, later);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, later);
    // Where the file system gives no notices (some network folders).
    poll_->setInterval(2000);
    connect(poll_, &QTimer::timeout, this, &HistoryView::refresh);

    connect(filter_, &QLineEdit::textChanged, this, &HistoryView::applyFilter);
    connect(status_, &QComboBox::currentIndexChanged, this, &HistoryView::applyFilter);
    // The selection model is made by setModel(), so these connections have to follow it, and
    // another setModel() on the table would leave them on the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &HistoryView::showCurrent);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &HistoryView::updateButtons);
    // A reset clears the selection model without its signals, so currentRowChanged doesn't come;
    // without this the details of a run no longer current would stay on screen.
    connect(model_, &QAbstractItemModel::modelReset, this, &HistoryView::showCurrent);
    connect(runAgain_, &QPushButton::clicked, this, &HistoryView::runAgain);
    connect(export_, &QPushButton::clicked, this, &HistoryView::exportSelected);
    connect(compare_, &QPushButton::clicked, this, &HistoryView::compareSelected);
    // editingFinished comes on Return and again when the field loses focus, so a tag equal to the
    // stored one is dropped. Blanks at the ends don't count: " A7 " is stored as "A7".
    connect(unit_, &QLineEdit::editingFinished, this, [this] {
        const QString unit = unit_->text().trimmed();
        if (unit == results_store::windowUnit()) return;
        results_store::setWindowUnit(unit);
        emit unitChanged(unit);
    });
    connect(plotEntries_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // There is no model while the current run has no margin scan.
        if (!plotModel_) return;
        plotModel_->select(index);
        plot_->update();
    });

    updateCount();
    updateButtons();
}

// Defined here, where the types held by unique_ptr are complete, as deleting them requires.
HistoryView::~HistoryView() = default;

void HistoryView::setRecordPath(const QString& path) {
    // Qt warns when removePaths() gets an empty list, hence the tests.
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    // A fresh tail forgets how far the old one had read, so the same path given again is read from
    // its start; setStoreMode() uses this.
    tail_ = std::make_unique<history::RecordTail>(path.toStdString());
    skipped_ = 0;
    model_->clear();
    refresh();
    // With an empty path watch() returns before it reaches the timer, so polling begun for an
    // earlier path is ended here.
    if (path.isEmpty()) poll_->stop();
}

QString HistoryView::recordPath() const { return QString::fromStdString(tail_->path()); }

// The form is borrowed and has to outlive its use here. The locked callback is asked at each Run
// again, so its answer is current then; an empty one means the form isn't locked.
void HistoryView::setForm(form::FormState* form, std::function<bool()> locked) {
    form_ = form;
    formLocked_ = std::move(locked);
    updateButtons();
}

// Called at the end of every refresh(), which puts the file back on the watcher once it exists
// again.
void HistoryView::watch() {
    const QString path = recordPath();
    if (path.isEmpty()) return;
    // A file renamed or removed drops off the watcher; its folder stays.
    if (QFileInfo::exists(path) && !watcher_->files().contains(path)) watcher_->addPath(path);
    // The folder is watched too, so that a record created or replaced later is noticed.
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(folder) && !watcher_->directories().contains(folder)) watcher_->addPath(folder);
    // Polling fills in while the file itself can't be watched, for instance because it doesn't
    // exist yet, and stops as soon as it can. In store mode it isn't started, since each tick
    // would start another listing.
    if (watcher_->files().contains(path))
        poll_->stop();
    else if (!store_ && !poll_->isActive())
        poll_->start();
}

void HistoryView::refresh() {
    // In store mode a change of the watched local record is just the cue to list the store again;
    // the tail isn't read.
    if (store_) {
        listStore();
        watch();
        return;
    }
    if (!recordPath().isEmpty()) {
        history::TailUpdate update = tail_->read();
        // The tail began again, so the runs from before go first, or they would be shown twice.
        if (update.restarted) {
            skipped_ = 0;
            model_->clear();
        }
        skipped_ += static_cast<int>(update.skipped);
        // Worked out before the runs are moved away. A read that brings nothing new, as most polls
        // do, thus leaves the count alone and emits nothing.
        const bool changed = update.restarted || update.skipped || !update.runs.empty();
        if (!update.runs.empty()) model_->append(std::move(update.runs));
        if (changed) {
            updateCount();
            emit updated();
        }
    }
    watch();
}

int HistoryView::runCount() const { return model_->total(); }
int HistoryView::skippedLines() const { return skipped_; }
// row counts visible rows, whereas runCount() counts all runs, so with a filter set rows below
// runCount() may give null.
const HistoryRun* HistoryView::runAt(int row) const { return model_->run(row); }

// The row with the focus, which Run again and the details use; export goes by the selection, which
// may hold several rows or none.
const HistoryRun* HistoryView::currentRun() const {
    const QModelIndex current = table_->selectionModel()->currentIndex();
    return current.isValid() ? model_->run(current.row()) : nullptr;
}

std::vector<const HistoryRun*> HistoryView::selectedRuns() const {
    QList<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.append(index.row());
    // Qt gives selected rows in no promised order; sorted, the export follows the table from top
    // to bottom.
    std::sort(rows.begin(), rows.end());
    std::vector<const HistoryRun*> runs;
    for (int row : rows)
        if (const HistoryRun* r = model_->run(row)) runs.push_back(r);
    return runs;
}

void HistoryView::applyFilter() {
    history::Filter filter;
    filter.text = filter_->text().toStdString();
    filter.status = static_cast<history::StatusFilter>(status_->currentData().toInt());
    model_->setFilter(std::move(filter));
    updateCount();
}

void HistoryView::updateCount() {
    // With 12 runs read and 3 visible this reads "3 of 12 runs", with all visible "12 runs".
    QString text = model_->rowCount() == model_->total()
                       ? QStringLiteral("%1 runs").arg(model_->total())
                       : QStringLiteral("%1 of %2 runs").arg(model_->rowCount()).arg(model_->total());
    if (skipped_ > 0) text += QStringLiteral(", %1 lines skipped").arg(skipped_);
    count_->setText(text);
    count_->setToolTip(skipped_ > 0 ? QStringLiteral("Lines of the record that are no run were skipped.")
                                    : QString());
}

// Has to run whenever the current row, the selection, the form or the program changes, as the
// states are worked out here and nowhere else.
void HistoryView::updateButtons() {
    const bool one = currentRun() != nullptr;
    runAgain_->setEnabled(one && form_);
    export_->setEnabled(table_->selectionModel()->hasSelection());
    compare_->setEnabled(!program_.isEmpty());
}

void HistoryView::showCurrent() {
    updateButtons();
    const HistoryRun* r = currentRun();
    // The old plot goes first, so a run without a margin scan leaves the box hidden.
    plotModel_.reset();
    plot_->setModel(nullptr);
    plotBox_->hide();
    if (!r) {
        details_->clear();
        return;
    }
    QString text;
    text += QStringLiteral("Time: %1 (%2 UTC)\n").arg(history::localTime(r->time), q(r->time));
    text += QStringLiteral("Program: %1 %2\n").arg(q(r->program), q(r->version));
    text += QStringLiteral("Run: %1\n").arg(r->run ? q(*r->run) : QStringLiteral("(none)"));
    text += QStringLiteral("DUT: %1\n")
                .arg(r->vendorId || r->deviceId
                         ? QStringLiteral("vendor %1, device %2").arg(q(r->vendorId.value_or("?")), q(r->deviceId.value_or("?")))
                         : QStringLiteral("(not connected)"));
    text += QStringLiteral("Status: %1 (%2)\n").arg(r->status).arg(q(history::statusText(r->status)));
    text += QStringLiteral("Arguments: %1\n").arg(q(history::argumentsText(r->argv)));
    text += QStringLiteral("Results:%1\n").arg(r->results.empty() ? QStringLiteral(" (none)") : QString());
    for (const auto& [key, value] : r->results) text += QStringLiteral("  %1: %2\n").arg(q(key), q(value));
    if (r->error) text += QStringLiteral("Error:\n%1\n").arg(q(*r->error));
    details_->setPlainText(text);

    QString source;
    if (const auto scan = history::marginScanOf(*r, &source)) {
        plotModel_ = std::make_unique<margin_scan::MarginPlotModel>(*scan);
        // Clearing and filling the box changes its index, which would select entries, even -1, in
        // a model still being listed. With the signals blocked, the first entry is selected by
        // hand below.
        const QSignalBlocker block(plotEntries_);
        plotEntries_->clear();
        for (const auto& entry : plotModel_->entries()) plotEntries_->addItem(entry.label());
        if (!plotModel_->entries().isEmpty()) {
            plotModel_->select(0);
            plotEntries_->setCurrentIndex(0);
        }
        // The plot gets a bare pointer; plotModel_ stays the owner, which is why showCurrent()
        // also hands the plot null when it drops the model.
        plot_->setModel(plotModel_.get());
        plotSource_->setText(QStringLiteral("From %1").arg(source));
        plotBox_->show();
    }
}

void HistoryView::say(const QString& text) { message_->setText(text); }

void HistoryView::runAgain() {
    const HistoryRun* r = currentRun();
    // Stays empty only when the load succeeded. The first reason that applies wins, and the form
    // is touched only in the last branch, once all others are ruled out. Margin scans are tested
    // before the program name so that they get their own hint.
    QString why;
    if (!r)
        why = QStringLiteral("no run is selected");
    else if (!form_)
        why = QStringLiteral("no form to load into");
    else if (history::isMarginScan(*r))
        why = QStringLiteral("a margin scan: the form runs the engine; start the scan again from Margin Scan");
    else if (r->program != "TarvexToolCLI")
        why = QStringLiteral("a run of %1: the form runs the engine").arg(q(r->program));
    else if (formLocked_ && formLocked_())
        why = QStringLiteral("a run is in progress; the form changes when it has ended");
    else
        why = q(form::loadArguments(*form_, r->argv));
    if (why.isEmpty()) {
        say(QStringLiteral("Loaded into the form: %1").arg(q(history::argumentsText(r->argv))));
        emit formLoaded();
        return;
    }
    say(QStringLiteral("Run again: ") + why);
    emit runAgainRefused(why);
}

// Writes the selected runs in table order; with none selected the text is just the header.
bool HistoryView::exportCsv(const QString& path) {
    const std::vector<const HistoryRun*> runs = selectedRuns();
    // QSaveFile writes beside the target and replaces it at commit(), so a failed export leaves an
    // existing file as it was.
    QSaveFile file(path);
    const std::string text = history::csv(runs);
    // Opened without the Text flag, so the CRLF line ends from csv() aren't translated again. A
    // short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        say(QStringLiteral("Export CSV: %1: %2").arg(path, file.errorString()));
        return false;
    }
    say(QStringLiteral("Exported %1 runs to %2").arg(runs.size()).arg(path));
    return true;
}

void HistoryView::exportSelected() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("runs.csv"),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty()) exportCsv(path);
}

void HistoryView::setResultsProgram(const QString& program) {
    // Starts no listing, so set the program before setStoreMode(true); otherwise that call can
    // only report that it is missing.
    program_ = program;
    updateButtons();
}

void HistoryView::setUnitTag(const QString& unit) {
    // Only shows the tag; storing it and emitting unitChanged are left to the user's own editing.
    const QSignalBlocker block(unit_);
    unit_->setText(unit);
}

// Takes the place of the desktop's browser for finished comparisons; an empty function brings the
// browser back.
void HistoryView::setUrlOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }

void HistoryView::setStoreMode(bool store) {
    // Set first, because refresh() and watch() below choose their way by it.
    store_ = store;
    table_->setColumnHidden(RunTableModel::Bench, !store);
    table_->setColumnHidden(RunTableModel::Unit, !store);
    planTable_->setVisible(store);
    skipped_ = 0;
    model_->clear();
    plans_.clear();
    showPlans();
    if (store) {
        poll_->stop();
        // Only starts the listing: the table stays empty until the program has finished.
        refresh();
    } else {
        // Back to the local record, read from its start.
        setRecordPath(recordPath());
    }
}

// The store's runs, replacing those shown; asked again when more runs end
// while one listing runs.
void HistoryView::listStore() {
    if (program_.isEmpty()) {
        say(QStringLiteral("History: no tarvex-results to read the store with"));
        return;
    }
    // One listing at a time. However many requests come meanwhile, they leave a single flag and so
    // lead to one more listing.
    if (listing_) {
        listAgain_ = true;
        return;
    }
    listing_ = new ChildProcess(ChildProcess::Stop::Kill, 0, this);
    listErrors_.clear();
    // Owned by the handlers together, since this function returns long before the lines arrive;
    // each listing starts with its own empty list.
    auto lines = std::make_shared<QList<QByteArray>>();
    connect(listing_, &ChildProcess::linesRead, this, [lines](const QList<QByteArray>& more) { *lines += more; });
    connect(listing_, &ChildProcess::errorRead, this, [this](const QByteArray& bytes) { listErrors_ += bytes; });
    connect(listing_, &ChildProcess::failedToStart, this, [this] {
        say(QStringLiteral("History: %1 could not be started: %2").arg(program_, listing_->errorString()));
        // The process is still emitting this signal, so it is deleted later rather than here.
        // Clearing the pointer lets the next listing start.
        listing_->deleteLater();
        listing_ = nullptr;
    });
    connect(listing_, &ChildProcess::finished, this, [this, lines](int code, QProcess::ExitStatus status) {
        listing_->deleteLater();
        listing_ = nullptr;
        // On failure the runs already in the table stay, and the program's error output goes into
        // the message.
        if (status != QProcess::NormalExit || code != 0) {
            say(QStringLiteral("History: tarvex-results list ended with status %1: %2")
                    .arg(code)
                    .arg(QString::fromUtf8(listErrors_).trimmed()));
        } else {
            std::vector<HistoryRun> runs;
            std::vector<RunPlace> places;
            int skipped = 0;
            for (const QByteArray& l : *lines) {
                // Blank lines are passed over silently, while a line that can't be parsed counts
                // as skipped.
                if (l.trimmed().isEmpty()) continue;
                std::optional<results_store::StoreRun> r = results_store::parseStoreRun(l);
                if (!r) {
                    ++skipped;
                    continue;
                }
                runs.push_back(std::move(r->run));
                places.push_back({r->host, r->adapter, r->unit});
            }
            // The model keeps the oldest first, as the record has them.
            if (runs.size() > 1 && runs.front().time > runs.back().time) {
                std::reverse(runs.begin(), runs.end());
                std::reverse(places.begin(), places.end());
            }
            // Cleared only now that the new runs are ready, so the old ones stay visible while the
            // program works.
            model_->clear();
            skipped_ = skipped;
            model_->append(std::move(runs), std::move(places));
            updateCount();
            emit updated();
            // Follows a good run list only, which is why listPlans() can keep quiet about its own
            // failures.
            listPlans();
        }
        // The flag is lowered before the call, so a request during the new listing can raise it
        // again.
        if (listAgain_ && store_) {
            listAgain_ = false;
            listStore();
        }
    });
    listing_->start(program_, results_store::listArguments(), ChildProcess::Input::Unwritten);
}

void HistoryView::listPlans() {
    auto* planning = new ChildProcess(ChildProcess::Stop::Kill, 0, this);
    auto lines = std::make_shared<QList<QByteArray>>();
    connect(planning, &ChildProcess::linesRead, this, [lines](const QList<QByteArray>& more) { *lines += more; });
    connect(planning, &ChildProcess::failedToStart, planning, &QObject::deleteLater);
    connect(planning, &ChildProcess::finished, this, [this, planning, lines](int code, QProcess::ExitStatus) {
        planning->deleteLater();
        if (code != 0) return;  // the run list's listing says what is wrong
        // The old plan runs stay until a listing has succeeded; a line that is no plan run is left
        // out.
        plans_.clear();
        for (const QByteArray& l : *lines)
            if (std::optional<results_store::PlanRun> p = results_store::parsePlanRun(l)) plans_.push_back(*p);
        showPlans();
    });
    planning->start(program_, results_store::planListArguments(), ChildProcess::Input::Unwritten);
}

// Row n shows plans_[n]; compareSelected() finds the picked plan runs by that, so the table must
// not be sorted on its own.
void HistoryView::showPlans() {
    planTable_->clearContents();
    planTable_->setRowCount(static_cast<int>(plans_.size()));
    for (int row = 0; row < static_cast<int>(plans_.size()); ++row) {
        const results_store::PlanRun& p = plans_[static_cast<std::size_t>(row)];
        // In the order of the headers set in the constructor, which makes column 3 the bench, with
        // its adapter as the tooltip.
        const QString cells[] = {history::localTime(p.started.toStdString()), p.plan, p.unit, p.host,
                                 QDir::toNativeSeparators(p.folder)};
        for (int column = 0; column < 5; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == 3) item->setToolTip(p.adapter);
            planTable_->setItem(row, column, item);
        }
    }
}

// Works with none, one or two plan runs selected: two are compared at once, one becomes A and a
// dialog asks for the other, none makes it ask for both. More than two are refused.
void HistoryView::compareSelected() {
    QStringList folders;
    QList<int> rows;
    for (const QModelIndex& index : planTable_->selectionModel()->selectedRows()) rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<const results_store::PlanRun*> picked;
    for (int row : rows)
        if (row < static_cast<int>(plans_.size())) picked.push_back(&plans_[static_cast<std::size_t>(row)]);
    // The earlier run is A: deltas read as what changed since.
    std::stable_sort(picked.begin(), picked.end(),
                     [](const auto* x, const auto* y) { return x->started < y->started; });
    // Copied as text before a dialog opens: dialogs keep handling events, so a plan listing may
    // end meanwhile and replace plans_, which picked points into.
    for (const results_store::PlanRun* p : picked) folders << p->folder;
    if (folders.size() > 2) {
        say(QStringLiteral("Compare with…: select two plan runs"));
        return;
    }
    // The folders not selected are asked for: a plan's results folder.
    while (folders.size() < 2) {
        const QString folder = QFileDialog::getExistingDirectory(
            this, folders.isEmpty() ? QStringLiteral("Plan results folder A") : QStringLiteral("Compare with"));
        // Cancelling either dialog ends it without a message.
        if (folder.isEmpty()) return;
        folders << folder;
    }
    compareFolders(folders[0], folders[1]);
}

// True means the comparison was started, not that it worked: the outcome comes as compared or
// compareFailed. The refusals below return false with a message and emit neither.
bool HistoryView::compareFolders(const QString& folderA, const QString& folderB) {
    if (program_.isEmpty()) {
        say(QStringLiteral("Compare with…: no tarvex-results to compare with"));
        return false;
    }
    if (comparing_) {
        say(QStringLiteral("Compare with…: a comparison is still being written"));
        return false;
    }
    // A file of its own that outlives the window: the browser reads it later.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("tarvex-compare-XXXXXX.html")));
    file.setAutoRemove(false);
    if (!file.open()) {
        say(QStringLiteral("Compare with…: %1").arg(file.errorString()));
        return false;
    }
    // The real name, with the X's replaced, exists only after open(). Opening has also created the
    // file, so the name is taken.
    const QString out = file.fileName();
    // Closed before the program writes to it, as an open handle can block other writers on some
    // systems.
    file.close();
    comparing_ = new ChildProcess(ChildProcess::Stop::Kill, 0, this);
    auto errors = std::make_shared<QByteArray>();
    connect(comparing_, &ChildProcess::errorRead, this, [errors](const QByteArray& bytes) { *errors += bytes; });
    // Copied into the handlers below, as they run after this function has returned. It removes the
    // file made above, so a failed comparison leaves nothing behind.
    const auto fail = [this, out](const QString& why) {
        QFile::remove(out);
        say(QStringLiteral("Compare with…: ") + why);
        emit compareFailed(why);
    };
    connect(comparing_, &ChildProcess::failedToStart, this, [this, fail] {
        const QString why = QStringLiteral("%1 could not be started: %2").arg(program_, comparing_->errorString());
        // The pointer is cleared before fail() emits, so a slot on compareFailed may start the
        // next comparison straight away. The reason is built first because it needs the process.
        comparing_->deleteLater();
        comparing_ = nullptr;
        fail(why);
    });
    connect(comparing_, &ChildProcess::finished, this, [this, out, errors, fail](int code, QProcess::ExitStatus status) {
        comparing_->deleteLater();
        comparing_ = nullptr;
        if (status != QProcess::NormalExit || code != 0) {
            fail(QStringLiteral("tarvex-results compare ended with status %1: %2")
                     .arg(code)
                     .arg(QString::fromUtf8(*errors).trimmed()));
            return;
        }
        const QUrl url = QUrl::fromLocalFile(out);
        // The file is kept even when it can't be opened; the message then says where it is, and
        // compared is emitted in both cases.
        if (!(opener_ ? opener_(url) : QDesktopServices::openUrl(url)))
            say(QStringLiteral("Comparison written to %1 (no browser could open it)").arg(QDir::toNativeSeparators(out)));
        else
            say(QStringLiteral("Comparison: %1").arg(QDir::toNativeSeparators(out)));
        emit compared(out);
    });
    comparing_->start(program_, results_store::compareArguments(folderA, folderB, out), ChildProcess::Input::Unwritten);
    return true;
}
