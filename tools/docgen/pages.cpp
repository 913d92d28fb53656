/*
 * Builds one ProgramDoc for each documented command, joining prose kept here with option rows
 * taken from the programs' own tables. Each public builder returns a new value, which main hands
 * first to manPage and then to bashCompletion; the small helpers at the top supply sections that
 * several pages share. The prose is plain text: manPage escapes it, so roff requests written into
 * these strings would be printed, not obeyed. Sections appear on the page in the order they are
 * listed, after OPTIONS.
 */
#include "pages.h"

#include "launcher_options.h"
#include "plan_options.h"
#include "results_options.h"
#include "scan_options.h"

namespace tarvex::docgen {

namespace {

// Kept apart from environment() because resultsDoc has its own ENVIRONMENT section and needs the
// same wording for this one variable.
std::string storeVariable() {
    return "The results store runs are written to as they end, when it is set or when "
           "TARVEX_RESULTS records the runs: a SQLite file, or postgresql://user@host/db for a "
           "server a lab shares; off: none. Unset or empty: results.sqlite in the user's data "
           "folder ($XDG_DATA_HOME/TarvexTool, by default ~/.local/share/TarvexTool). A store "
           "that cannot be reached costs one line on standard error; the run waits there for "
           "tarvex-results sync.";
}

// Shared by the engine, launcher, margin and plan pages, so a change here changes all four. Each
// pair fills an entry's term and text and leaves example false, which makes writeEntries print a
// tagged paragraph with the variable's name in bold.
Section environment() {
    return {"ENVIRONMENT",
            {{"TARVEX_ADAPTER",
              "The adapter backend: libftdi (the default on Linux: the FTDI adapter through "
              "libftdi1), d2xx (the vendor's driver library, on Windows), or sim:DIR (the "
              "simulated bench serving the directory DIR, see tarvex-bench)."},
             {"Halden_GUI_path",
              "The fixture's controller program, run with one flag for each fixture command. "
              "Required."},
             {"TARVEX_FIXTURE_TIMEOUT",
              "Seconds a fixture command may take (decimal, default 60); one still running then "
              "is stopped and its step fails."},
             {"TARVEX_RESULTS",
              "A file that every run appends one JSON line to (arguments, results, exit status, "
              "error). Unset or empty: nothing is recorded."},
             {"TARVEX_STORE", storeVariable()},
             {"TARVEX_UNIT",
              "The unit tag of the DUT (a board's revision and serial), kept with each run in "
              "the record and the store; --unit, where a program takes it, wins."}}};
}

// Used by the engine and margin pages only. The path is the entry's term, so it is printed in bold
// with the explanation indented below it.
Section adapterFiles() {
    return {"FILES",
            {{"/usr/lib/udev/rules.d/70-tarvex-ftdi.rules",
              "Lets members of the plugdev group (and the user at the seat) open the FTDI "
              "adapter through libftdi, gives its serial device to the dialout group and sets "
              "its latency timer to 1 ms when it is plugged in."}}};
}

// Only the meaning of status 1 differs between callers; 0 and 2 are worded alike on every page
// that uses this. A program with another scheme, such as the launcher, has to write its own
// section.
Section exitStatus(const std::string& failure) {
    return {"EXIT STATUS",
            {{"0", "A good run."}, {"1", failure}, {"2", "A bad command line."}}};
}

}  // namespace

// helpOption keeps its default of true, so -h and --help are put before the rows on the page and
// among the completion words without being rows themselves.
ProgramDoc engineDoc() {
    ProgramDoc d;
    d.name = "TarvexToolCLI";
    d.summary = "USB4 electrical compliance test engine";
    // The command's name is left out because manPage puts it, in bold, before every form. This one
    // reads "TarvexToolCLI [options] (-O OPERATION | -Tt TEST)".
    d.synopsis = {"[options] (-O OPERATION | -Tt TEST)"};
    // An empty term makes an entry a plain paragraph. With a term, the same text would be set as a
    // tagged one.
    d.description = {
        {"", "TarvexToolCLI steers a USB4 device under test (a router, the retimers on its link, "
             "or a receptacle) into the USB4 test modes over the USB4 sideband, reached through an "
             "FTDI USB-to-UART adapter at 1,000,000 baud, so that an oscilloscope or a BERT can "
             "measure it. Each run performs one port operation (-O) or one test (-Tt)."},
        {"", "Progress, operator prompts and result lines (key, colon, value) go to standard "
             "output; errors to standard error. Prompts are answered on standard input, or "
             "through the semaphore file with -S."},
        {"", "The engine ignores -V: TarvexTool -V prints the version."},
    };
    d.rows = optionTable();
    // In EXAMPLES the third field chooses the layout: false gives a sentence, true gives text kept
    // line by line. Such a text must not end in a newline, since writeEntries would then add an
    // empty line: three newlines between four commands give exactly four lines.
    d.sections = {
        exitStatus("Any failure: an adapter that cannot be opened, a DUT that does not answer, "
                   "a failed operation (the fixture is reset unless -Ex), a signal."),
        environment(),
        adapterFiles(),
        {"EXAMPLES",
         {{"", "A receiver BER test on lane 0 against the simulated bench:", false},
          {"", "tarvex-bench --dir /tmp/bench &\n"
               "export TARVEX_ADAPTER=sim:/tmp/bench\n"
               "export Halden_GUI_path=/usr/lib/tarvex/tarvex-fixture-sim\n"
               "TarvexToolCLI -L0 -L1 -G3 -L 0 -Pa PRBS31 -Tt RXBER -D All -Wt 3 -X",
           true},
          {"", "The lane margining capability of the router:", false},
          {"", "TarvexToolCLI -O READ_LANE_MARGIN_CAP -D Router", true}}},
    };
    // Each reference needs its section in parentheses. manPage splits the text at "(" to set only
    // the name in bold, and a reference without one makes substr throw, which ends the generator
    // with status 1.
    d.seeAlso = {"TarvexTool(1)", "tarvex-margin(1)"};
    return d;
}

// Two lists of options are kept apart here: d.rows, which both the page and the completion show,
// and d.completionRows, which only the completion reads. The engine's options go into the second,
// so they can be completed after -cli without being described again on this page.
ProgramDoc launcherDoc() {
    ProgramDoc d;
    d.name = "TarvexTool";
    d.summary = "window and console launcher of the USB4 compliance test engine";
    d.synopsis = {"[-debug] [-asv | -QN5]", "-cli [engine options]", "-V"};
    d.description = {
        {"", "TarvexTool opens the main window, in which one of the named tests or operations is "
             "chosen with its parameters; the window shows the engine command line that results, "
             "runs TarvexToolCLI with it, answers its prompts through message boxes and sums up "
             "its result lines. Margin Scan runs tarvex-margin and plots the margins."},
        {"", "With -cli it runs TarvexToolCLI once in the console with the other arguments and "
             "ends with the engine's exit status. The engine is the TarvexToolCLI next to the "
             "launcher."},
    };
    // The launcher's own words (looked for anywhere among its arguments)
    // and the vendor switches it reads; the engine's other rows, which
    // console mode passes on, in the completion only.
    d.helpOption = false;
    d.rows = launcher::launcherOptionRows();
    // The vendor rows must be in d.rows before the loop below, which compares the engine's rows
    // with everything collected so far. Both calls have to refer to the same list, since one
    // supplies the start of the range and the other its end.
    d.rows.insert(d.rows.end(), launcher::launcherVendorRows().begin(),
                  launcher::launcherVendorRows().end());
    // These notes are printed right after the last option, still under OPTIONS, not as a section
    // of their own.
    d.optionNotes = {
        {"", "With -cli every other argument reaches TarvexToolCLI unchanged; its options are "
             "listed in TarvexToolCLI(1), and the shell completion offers them too."}};
    // Rows are matched by short form alone. If both tables have a row for -X, own becomes true and
    // the engine's row is dropped; otherwise -X would be offered twice and get a second case
    // branch that bash never reaches. An engine row with a short form the launcher lacks is added.
    for (const auto& row : optionTable()) {
        bool own = false;
        for (const auto& mine : d.rows) own = own || mine.shortForm == row.shortForm;
        if (!own) d.completionRows.push_back(row);
    }
    // exitStatus() does not fit here, because with -cli the status is the engine's own. By the
    // rule stated in the text, an engine ended by signal 15 gives 128 + 15 = 143.
    d.sections = {
        {"EXIT STATUS",
         {{"", "-V: 0. -cli: the engine's exit status (128 plus the signal number when a signal "
               "ended it). The window: 0 when it is closed; 1 when the engine cannot be "
               "started."}}},
        environment(),
        {"EXAMPLES",
         {{"", "TarvexTool -debug\nTarvexTool -cli -O CONTROLLER_INIT", true}}},
    };
    d.seeAlso = {"TarvexToolCLI(1)", "tarvex-margin(1)"};
    return d;
}

ProgramDoc marginDoc() {
    ProgramDoc d;
    d.name = "tarvex-margin";
    d.summary = "receiver margin scan of a USB4 link";
    d.synopsis = {"[options]"};
    d.description = {
        {"", "tarvex-margin measures the receiver margins of every device the DUT type names (the "
             "router, the retimer next to the tester, or all of them), each lane, voltage and "
             "timing, each side, on one link bring-up. It reads each device's margining "
             "capability, steps the offset outward with software margining and stops at the "
             "first step whose error count exceeds the limit; the margin is the last step that "
             "passed, in steps and in mV or UI. What a device cannot do is reported, not an "
             "error."},
        {"", "It prints one PROGRESS line per step, then a table; --json and --csv keep the "
             "results. The adapter and link options are TarvexToolCLI's."},
    };
    d.rows = margin::scanOptionRows();
    // The case of a result file that cannot be written is explained within the text for status 1,
    // although it ends with 2, because exitStatus() takes no text for status 2.
    d.sections = {
        exitStatus("A failure after the start: the fixture is reset, and the result files keep "
                   "what was measured, marked incomplete. A result file that cannot be written "
                   "is refused with status 2 before the adapter is opened."),
        environment(),
        adapterFiles(),
        {"EXAMPLES", {{"", "tarvex-margin -D All -w 1 --json scan.json --csv scan.csv", true}}},
    };
    d.seeAlso = {"TarvexToolCLI(1)", "TarvexTool(1)"};
    return d;
}

ProgramDoc planDoc() {
    ProgramDoc d;
    d.name = "tarvex-plan";
    d.summary = "run a test plan of engine runs, margin scans and operator steps";
    // Each usage line is passed through synopsisLine together with the option rows, so the forms
    // come from the plan program's own data. manPage puts a line break between them.
    for (const auto& line : plan::planSynopsis())
        d.synopsis.push_back(synopsisLine(line, plan::planOptionRows()));
    d.description = {
        {"", "tarvex-plan runs the steps of a plan file (TarvexToolCLI tests and operations, "
             "tarvex-margin scans, operator steps) in order and writes a results folder: the "
             "plan's copy, run.json, steps.jsonl, each step's logs, and the reports "
             "report.json, report.html and junit.xml."},
    };
    // Read by the completion only. For a word that does not start with "-", it offers the files
    // matching this pattern and also every folder, so that a plan deeper down can be reached. The
    // pattern may hold no blank, quote, backslash, dollar sign or backtick, or bashCompletion
    // throws.
    d.argumentGlob = "*.toml";
    d.rows = plan::planOptionRows();
    d.sections = {
        exitStatus("A step that failed, or a run that could not go on."),
        environment(),
    };
    d.seeAlso = {"TarvexToolCLI(1)", "tarvex-margin(1)"};
    return d;
}

ProgramDoc resultsDoc() {
    ProgramDoc d;
    d.name = "tarvex-results";
    d.summary = "store, list, compare and plot the runs of every bench";
    // The store option is put before every form here, not by synopsisLine: a line it returns as
    // "X" is printed as "tarvex-results [--store STORE] X".
    for (const auto& line : results::resultsSynopsis())
        d.synopsis.push_back("[--store STORE] " + synopsisLine(line, results::resultsOptionRows()));
    d.description = {
        {"", "tarvex-results reads and fills the results store that TarvexToolCLI, tarvex-margin "
             "and tarvex-plan write each run into: a SQLite file on one PC or a PostgreSQL server "
             "a lab's PCs share. Each run keeps its bench (host name and adapter) and its DUT "
             "(its ids and the unit tag), so runs of different benches and boards can be "
             "compared. The results record and the plan folders stay each PC's own copy, from "
             "which the store can always be filled again."},
    };
    // Drives the completion: these words are offered until one of them has been typed, then files
    // and folders are. After "tarvex-results compare", for example, paths are offered. The
    // COMMANDS section below is separate text that nothing checks against this list, so a new
    // command has to be added in both places.
    d.commands = {"import", "list", "show", "export", "compare", "trend", "sync"};
    d.rows = results::resultsOptionRows();
    // COMMANDS is listed first so that it directly follows OPTIONS. Terms may carry operands, as
    // in "show ID", because they are only printed; the completion takes its words from d.commands.
    // ENVIRONMENT is written out here since this page covers three variables instead of the shared
    // set.
    d.sections = {
        {"COMMANDS",
         {{"import PATH...",
           "Stores the runs of results records (JSON lines; lines that are no run are skipped "
           "and counted) and plan results folders, or every plan folder in a folder. A run "
           "already stored is not added again."},
          {"list", "Lists engine runs, or plan runs with --plans, newest last, filtered by the "
                   "options; --jsonl prints each as one JSON line."},
          {"show ID", "Prints one run as JSON, a plan run with its steps."},
          {"export", "Writes the listed runs as CSV or JSON."},
          {"compare A B",
           "An HTML page comparing two plan runs, each named by its id, its results folder or "
           "unit:NAME (that unit's latest plan run): the deltas of BER, margins and "
           "measurements, the worse side marked."},
          {"trend UNIT", "An HTML page with a plot of each measurement and margin of a unit's "
                         "plan runs over time."},
          {"sync PATH...",
           "Stores what this PC recorded while the store could not be reached: its results "
           "record, the runs that waited for the store, and any PATH named."}}},
        exitStatus("The store could not be opened (not ours, from a newer version, or "
                   "unreachable), or a run or file named is not there."),
        {"ENVIRONMENT",
         {{"TARVEX_STORE", storeVariable()},
          {"TARVEX_RESULTS", "The results record sync stores."},
          {"XDG_DATA_HOME", "Where the default store and the runs waiting for sync are kept."}}},
        {"EXAMPLES",
         {{"", "A lab server for every PC of the lab, then what one PC kept meanwhile:", false},
          {"", "export TARVEX_STORE=postgresql://bench@lab-server/tarvex\n"
               "tarvex-results sync", true},
          {"", "Board revision C against B, the unit's latest plan runs:", false},
          {"", "tarvex-results compare unit:rev-B unit:rev-C --out compare.html", true},
          {"", "The failed runs of one bench since December:", false},
          {"", "tarvex-results list --bench bench-2 --verdict fail --since 2026-12-01", true}}},
    };
    d.seeAlso = {"tarvex-plan(1)", "TarvexToolCLI(1)", "tarvex-margin(1)"};
    return d;
}

}  // namespace tarvex::docgen
