#pragma once
// The History view: the runs of the results record, newest first, live as
// runs end; a filter by text and status; the selected run's whole record
// (and a margin scan's plot); Run again, which loads a run's arguments into
// the form; Export CSV of the selected runs.
//
// The record is followed with a QFileSystemWatcher on the file and its
// folder (a rotated or newly created file is found again), reading only
// what was appended (history::RecordTail). Lines that are not runs are
// skipped and counted.
//
// With a results store (store_source.h) the runs come from
// `tarvex-results list --jsonl` instead, listed again whenever the local
// record grows, with their bench and unit; the store's plan runs are listed
// beside them. Compare with… runs `tarvex-results compare A B --out FILE` on
// two plan runs' folders and opens the page. The unit tag entered here goes
// to every program the window starts (TARVEX_UNIT).
#include <QWidget>

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "history/history_record.h"
#include "history/view/store_source.h"

namespace form {
class FormState;
}
namespace margin_scan {
class MarginPlotModel;
}
class MarginPlot;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;
class QUrl;
class ChildProcess;

namespace history {
class RunTableModel;
}

class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);
    ~HistoryView() override;

    // The results record to show (results_record::effectivePath); empty:
    // none. Reads it whole now, then follows it.
    void setRecordPath(const QString& path);
    QString recordPath() const;

    // The form Run again loads into; `locked` says when it must not change
    // (a run in progress). Without a form Run again is off.
    void setForm(form::FormState* form, std::function<bool()> locked = {});

    // Reads what was appended since the last read (the watcher calls it);
    // with a store, lists its runs again.
    void refresh();

    // tarvex-results, which lists the store's runs and compares plan runs.
    void setResultsProgram(const QString& program);
    QString resultsProgram() const { return program_; }
    // Runs from the store (true) or from the local record (false, the
    // default). The Bench and Unit columns and the plan runs show with a store.
    void setStoreMode(bool store);
    bool storeMode() const { return store_; }
    // The store's plan runs as last listed (newest first, as listed).
    const std::vector<results_store::PlanRun>& planRuns() const { return plans_; }

    // Compare with…: two selected plan runs compared at once; otherwise the
    // folders still missing are asked for.
    void compareSelected();
    // Runs tarvex-results compare on two plan results folders into a new
    // temporary HTML file and opens it (compared()); false when it cannot
    // start (the message line says why).
    bool compareFolders(const QString& folderA, const QString& folderB);
    // Tests see the URL instead of a browser starting; empty: the desktop's.
    void setUrlOpener(std::function<bool(const QUrl&)> opener);

    // The unit tag shown in the entry (from the settings), without unitChanged.
    void setUnitTag(const QString& unit);

    // Every run read, and the lines that were no run.
    int runCount() const;
    int skippedLines() const;
    // The run on the table's row (the filtered list, newest first).
    const history::HistoryRun* runAt(int row) const;
    const history::HistoryRun* currentRun() const;
    std::vector<const history::HistoryRun*> selectedRuns() const;

    // Run again on the current run: loads its arguments into the form, or
    // says why not (runAgainRefused and the view's message line).
    void runAgain();
    // Writes the selected runs as CSV; false (and the message line says
    // why) when it cannot.
    bool exportCsv(const QString& path);

    QTableView* table() const { return table_; }
    QLineEdit* filterEdit() const { return filter_; }
    QComboBox* statusFilter() const { return status_; }
    QPlainTextEdit* details() const { return details_; }
    QPushButton* runAgainButton() const { return runAgain_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* countLabel() const { return count_; }
    QLabel* messageLabel() const { return message_; }
    MarginPlot* marginPlot() const { return plot_; }
    QComboBox* marginEntries() const { return plotEntries_; }
    // The plot's numbers for the current run; null when it is no scan.
    const margin_scan::MarginPlotModel* marginModel() const { return plotModel_.get(); }
    QLabel* marginSource() const { return plotSource_; }
    QTableWidget* planTable() const { return planTable_; }
    QPushButton* compareButton() const { return compare_; }
    QLineEdit* unitEdit() const { return unit_; }

signals:
    void formLoaded();
    void runAgainRefused(const QString& reason);
    // New runs were read, or the record started over.
    void updated();
    // The comparison page was written to `file` and handed to the opener.
    void compared(const QString& file);
    void compareFailed(const QString& reason);
    // The user set the unit tag (already passed on to new programs).
    void unitChanged(const QString& unit);

private:
    void watch();
    void applyFilter();
    void showCurrent();
    void updateButtons();
    void updateCount();
    void exportSelected();
    void say(const QString& text);
    void listStore();
    void listPlans();
    void showPlans();

    std::unique_ptr<history::RecordTail> tail_;
    history::RunTableModel* model_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* poll_ = nullptr;
    QTimer* pending_ = nullptr;
    int skipped_ = 0;
    form::FormState* form_ = nullptr;
    std::function<bool()> formLocked_;
    std::unique_ptr<margin_scan::MarginPlotModel> plotModel_;

    QLineEdit* filter_ = nullptr;
    QComboBox* status_ = nullptr;
    QLabel* count_ = nullptr;
    QTableView* table_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QWidget* plotBox_ = nullptr;
    QComboBox* plotEntries_ = nullptr;
    QLabel* plotSource_ = nullptr;
    MarginPlot* plot_ = nullptr;
    QPushButton* runAgain_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* message_ = nullptr;

    QString program_;
    bool store_ = false;
    bool listAgain_ = false;
    ChildProcess* listing_ = nullptr;
    ChildProcess* comparing_ = nullptr;
    QByteArray listErrors_;
    std::vector<results_store::PlanRun> plans_;
    std::function<bool(const QUrl&)> opener_;
    QTableWidget* planTable_ = nullptr;
    QPushButton* compare_ = nullptr;
    QLineEdit* unit_ = nullptr;
};
