// TarvexTool's start-up: the decision table as a pure function, and the real
// launcher binary run in console mode against the scripted engine stand-in,
// installed next to a copy of the launcher the way a release lays them out.
#include "launcher_startup.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// TARVEX_BIN_DIR must expand to a string literal, because it is joined to the program name at
// compile time. Both programs have to be built there before the tests run, since each test copies
// them out of that directory.
const QString kLauncher = QStringLiteral(TARVEX_BIN_DIR "/TarvexTool");
const QString kStandin = QStringLiteral(TARVEX_BIN_DIR "/tarvex-engine-standin");
// The banners include their newline because standard output is compared byte for byte. A run whose
// engine prints nothing gives the two lines back to back.
const QByteArray kRunning = "#############RUNNING COMMAND#############\n";
const QByteArray kFinished = "#############FINISHED COMMAND#############\n";

}  // namespace

// Qt Test calls a slot once for each row its _data partner adds, so the three table-driven tests
// get a fresh set of values per call and windowMode runs once. The pairing is by name: renaming a
// slot without its _data partner leaves its QFETCH calls with no data.
class TestLauncher : public QObject {
    Q_OBJECT

private slots:
    void planStartup_data();
    void planStartup();
    void consoleMode_data();
    void consoleMode();
    void consoleModePassesSignalsOn_data();
    void consoleModePassesSignalsOn();
    void windowMode();
};

// Column names and types here must match the QFETCH calls in planStartup, and each row must stream
// its values in column order. The mode travels as an int, and planStartup converts the plan's mode
// the same way before comparing.
void TestLauncher::planStartup_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("cliFlag");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("development");
    QTest::addColumn<bool>("fullMode");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QStringList>("engineArgs");

    const int version = int(launcher::Mode::Version);
    const int console = int(launcher::Mode::Console);
    const int window = int(launcher::Mode::Window);
    // The columns after the mode are filled in for version rows because every column needs a
    // value, but planStartup returns before comparing them.
    QTest::newRow("version wins over everything")
        << QStringList{"-V", "-cli", "-O", "CONTROLLER_INIT"} << true << version << false << false << "" << QStringList{};
    // These five spellings are the accepted ones. The word stands second, behind -debug, so the
    // row also shows that it need not come first.
    for (const char* word : {"-v", "-V", "--version", "--Version", "--VERSION"})
        QTest::addRow("version word %s", word)
            << QStringList{"-debug", word} << false << version << false << false << "" << QStringList{};
    // --vERSION is not one of the accepted spellings, so it is an ordinary word: -cli is taken out
    // and the rest is handed on unchanged.
    QTest::newRow("version word in other capitals goes to the engine")
        << QStringList{"-cli", "--vERSION"} << false << console << false << false << "" << QStringList{"--vERSION"};
    // Without -cli the same word leads to the window, and a window plan carries no engine
    // arguments, so the word is dropped from the plan.
    QTest::newRow("version word in other capitals, window")
        << QStringList{"--vERSION"} << false << window << false << false << "" << QStringList{};
    QTest::newRow("cli") << QStringList{"-cli", "-O", "CONTROLLER_INIT"} << false << console << false << false << ""
                         << QStringList{"-O", "CONTROLLER_INIT"};
    // -debug turns fullMode on and is removed with -cli, which leaves the two words meant for the
    // engine.
    QTest::newRow("debug never reaches the engine")
        << QStringList{"-debug", "-cli", "-O", "CONTROLLER_INIT"} << false << console << false << true << ""
        << QStringList{"-O", "CONTROLLER_INIT"};
    // The vendor switch has two effects: it is reported as vendorMode and it stays in the engine's
    // arguments, ahead of the rest. That differs from -cli and -debug, which are removed.
    QTest::newRow("vendor switch reaches the engine first")
        << QStringList{"-asv", "-cli", "-O", "CONTROLLER_INIT"} << false << console << false << false << "-asv"
        << QStringList{"-asv", "-O", "CONTROLLER_INIT"};
    // The flag file alone selects console mode, so an empty command line does not open the window
    // here.
    QTest::newRow("cli.flag without arguments") << QStringList{} << true << console << false << false << ""
                                                << QStringList{};
    // The flag is passed as true and the mode is still Window, so -ide has to be recognised before
    // the flag is consulted.
    QTest::newRow("cli.flag is not looked at in a development start")
        << QStringList{"-ide"} << true << window << true << false << "" << QStringList{};
    // The launcher's words may follow the engine's. Taking -ide and -cli off the end leaves -O X
    // in its original order.
    QTest::newRow("development start with cli")
        << QStringList{"-O", "X", "-ide", "-cli"} << false << console << true << false << "" << QStringList{"-O", "X"};
    // -QN5 comes first on the command line and -asv is still chosen, so the choice goes by a fixed
    // priority and not by position.
    QTest::newRow("asv wins over QN5") << QStringList{"-QN5", "-asv"} << false << window << false << false << "-asv"
                                       << QStringList{};
    QTest::newRow("QN5 window, full mode") << QStringList{"-QN5", "-debug", "-O", "X"} << false << window << false
                                           << true << "-QN5" << QStringList{};
    // Of the six words, the first -cli, the first -debug and the first -ide are removed. The
    // second of each is left, in the order typed, and goes to the engine.
    QTest::newRow("only the first launcher switch is taken out")
        << QStringList{"-cli", "-debug", "-cli", "-debug", "-ide", "-ide"} << false << console << true << true << ""
        << QStringList{"-cli", "-debug", "-ide"};
}

// Calls the planner directly, with no process or file involved; the presence of cli.flag comes in
// as a plain bool. For a version plan the mode is the whole result that counts, so the remaining
// fields are not compared.
void TestLauncher::planStartup()
{
    QFETCH(QStringList, args);
    QFETCH(bool, cliFlag);
    QFETCH(int, mode);
    QFETCH(bool, development);
    QFETCH(bool, fullMode);
    QFETCH(QString, vendor);
    QFETCH(QStringList, engineArgs);
    const launcher::StartupPlan plan = launcher::planStartup(args, cliFlag);
    QCOMPARE(int(plan.mode), mode);
    if (plan.mode == launcher::Mode::Version)
        return;
    QCOMPARE(plan.development, development);
    QCOMPARE(plan.fullMode, fullMode);
    QCOMPARE(plan.vendorMode, vendor);
    QCOMPARE(plan.engineArguments, engineArgs);
}

// Each row describes a whole run: where the engine lies, what it is scripted to do and what the
// launcher must print, return and pass on. consoleMode builds the directories from it. An empty
// errContains accepts any error output, since a byte array contains the empty one.
void TestLauncher::consoleMode_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("engineAt");    // "install", "cwd", "noexec" or "none"
    QTest::addColumn<bool>("cliFlag");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("errContains");
    QTest::addColumn<QByteArray>("engineArgs"); // one a line; "-" when the engine must not start
    QTest::addColumn<QByteArray>("answers");

    const QStringList quiet;
    QTest::newRow("version only")
        << QStringList{"-V", "-cli", "-O", "CONTROLLER_INIT"} << "install" << false << quiet << QByteArray() << 0
        << QByteArray("Version: 1.1.2\n") << QByteArray() << QByteArray("-") << QByteArray();
    // There is no engine in this row and the status is still 0, so the version has to be answered
    // before the engine is looked for.
    QTest::newRow("version needs no engine") << QStringList{"--Version"} << "none" << false << quiet << QByteArray()
                                             << 0 << QByteArray("Version: 1.1.2\n") << QByteArray() << QByteArray("-")
                                             << QByteArray();
    // The exact comparison also fixes the order: the opening banner must be flushed before the
    // engine writes to the same output, or the engine's line would come first.
    QTest::newRow("cli runs the engine between the banners")
        << QStringList{"-cli", "-O", "CONTROLLER_INIT"} << "install" << false << QStringList{"out engine says hi"}
        << QByteArray() << 0 << kRunning + "engine says hi\n" + kFinished << QByteArray()
        << QByteArray("-O\nCONTROLLER_INIT\n") << QByteArray();
    // Status 2 comes from the scripted exit and passes through unchanged. The closing banner still
    // appears after a failed run, and the engine's error text arrives on standard error, outside
    // the banners.
    QTest::newRow("the engine's status is the launcher's")
        << QStringList{"-debug", "-cli", "-Dp", "99"} << "install" << false
        << QStringList{"err bad option", "exit 2"} << QByteArray() << 2 << kRunning + kFinished
        << QByteArray("bad option") << QByteArray("-Dp\n99\n") << QByteArray();
    QTest::newRow("a failed run is status 1")
        << QStringList{"-cli", "-O", "END_BER_TEST"} << "install" << false << QStringList{"exit 1"} << QByteArray()
        << 1 << kRunning + kFinished << QByteArray() << QByteArray("-O\nEND_BER_TEST\n") << QByteArray();
    // An empty engineArgs is not the same as "-": the engine must have started and left an empty
    // argument file.
    QTest::newRow("cli.flag with no arguments") << QStringList{} << "install" << true << quiet << QByteArray() << 0
                                                << kRunning + kFinished << QByteArray() << QByteArray("")
                                                << QByteArray();
    // The two reads take the blank line and then END from the launcher's own input, and both are
    // expected in the log. This fails if the launcher consumes or closes the input before the
    // engine reads it.
    QTest::newRow("the engine shares the console")
        << QStringList{"-asv", "-cli", "-Tt", "RXBER"} << "install" << false
        << QStringList{"out Set BERT preset to 2", "read", "read"} << QByteArray("\nEND\n") << 0
        << kRunning + "Set BERT preset to 2\n" + kFinished << QByteArray() << QByteArray("-asv\n-Tt\nRXBER\n")
        << QByteArray("\nEND\n");
    // The argument file has one argument a line, so splitting at the blanks would give more lines
    // than the two expected.
    QTest::newRow("an argument with blanks stays one word")
        << QStringList{"-cli", "-Nf", "Dual RS232-HS A"} << "install" << false << quiet << QByteArray() << 0
        << kRunning + kFinished << QByteArray() << QByteArray("-Nf\nDual RS232-HS A\n") << QByteArray();
    // The engine is copied to the working directory and not beside the launcher, so status 0 shows
    // which place was searched.
    QTest::newRow("development start finds the engine in the working directory")
        << QStringList{"-ide", "-cli", "-P"} << "cwd" << true << quiet << QByteArray() << 0 << kRunning + kFinished
        << QByteArray() << QByteArray("-P\n") << QByteArray();
    // Standard output must be empty: the engine is checked before the opening banner is printed.
    QTest::newRow("missing engine stops before anything")
        << QStringList{"-cli"} << "none" << false << quiet << QByteArray() << 1 << QByteArray()
        << QByteArray("TarvexToolCLI was not found") << QByteArray("-") << QByteArray();
    QTest::newRow("engine that is not executable")
        << QStringList{"-cli"} << "noexec" << false << quiet << QByteArray() << 1 << QByteArray()
        << QByteArray("is not an executable file") << QByteArray("-") << QByteArray();
    // This run has no display and asks for the xcb platform, where Qt aborts if it cannot connect.
    // A normal exit with status 1 therefore needs the engine check to come before the window
    // system is set up.
    QTest::newRow("window mode needs the engine too")
        << QStringList{"-debug"} << "none" << false << quiet << QByteArray() << 1 << QByteArray()
        << QByteArray("was not found") << QByteArray("-") << QByteArray();
}

// Each row gets its own install and work directories, so no flag file, engine or log is left over
// from the row before. The launcher runs to its end, and then its status, its two outputs and the
// files written by the engine are checked.
void TestLauncher::consoleMode()
{
    QFETCH(QStringList, args);
    QFETCH(QString, engineAt);
    QFETCH(bool, cliFlag);
    QFETCH(QStringList, script);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errContains);
    QFETCH(QByteArray, engineArgs);
    QFETCH(QByteArray, answers);

    QTemporaryDir scratch;
    QDir root(scratch.path());
    QVERIFY(root.mkpath(QStringLiteral("install")) && root.mkpath(QStringLiteral("work")));
    const QString install = root.filePath(QStringLiteral("install"));
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QFile::copy(kLauncher, install + QStringLiteral("/TarvexTool")));
    if (engineAt != QLatin1String("none")) {
        const QString engine = (engineAt == QLatin1String("cwd") ? work : install) + QStringLiteral("/TarvexToolCLI");
        QVERIFY(QFile::copy(kStandin, engine));
        if (engineAt == QLatin1String("noexec"))
            QVERIFY(QFile::setPermissions(engine, QFile::ReadOwner | QFile::WriteOwner));
    }
    // Opening the file for writing is enough to create it; it stays empty, so its presence is what
    // counts.
    if (cliFlag) {
        QFile flag(install + QStringLiteral("/cli.flag"));
        QVERIFY(flag.open(QIODevice::WriteOnly));
    }
    QFile scriptFile(root.filePath(QStringLiteral("script.txt")));
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    // The script must be on disk before the launcher starts, hence the close. An empty list still
    // writes one newline.
    scriptFile.write(script.join(QLatin1Char('\n')).toUtf8() + '\n');
    scriptFile.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables are set on the launcher, and the engine sees them by inheriting the
    // launcher's environment. Without that the argument and log files would not appear where they
    // are checked below.
    env.insert(QStringLiteral("TARVEX_STANDIN_SCRIPT"), scriptFile.fileName());
    env.insert(QStringLiteral("TARVEX_STANDIN_ARGS"), root.filePath(QStringLiteral("args.txt")));
    env.insert(QStringLiteral("TARVEX_STANDIN_LOG"), root.filePath(QStringLiteral("log.txt")));
    // Console mode and the version switch must not need a display.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Forcing xcb overrides an offscreen setting inherited from the test run, which would let a
    // needless display connection go unnoticed.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess launcher;
    launcher.setProcessEnvironment(env);
    // The working directory differs from the install directory, so the "install" rows pass only if
    // the engine is found beside the launcher.
    launcher.setWorkingDirectory(work);
    launcher.start(install + QStringLiteral("/TarvexTool"), args);
    QVERIFY(launcher.waitForStarted());
    launcher.write(input);
    // Closing the channel sends end of file once the written input has gone out, so a reader is
    // not left waiting for more.
    launcher.closeWriteChannel();
    QVERIFY(launcher.waitForFinished(20000));

    const QByteArray err = launcher.readAllStandardError();
    // This comes first because the exit code means nothing after a crash.
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), status);
    QCOMPARE(launcher.readAllStandardOutput(), out);
    QVERIFY2(err.contains(errContains), err.constData());

    QFile argsFile(root.filePath(QStringLiteral("args.txt")));
    if (engineArgs == "-") {
        QVERIFY(!argsFile.exists());
    } else {
        QVERIFY(argsFile.open(QIODevice::ReadOnly));
        QCOMPARE(argsFile.readAll(), engineArgs);
    }
    QFile log(root.filePath(QStringLiteral("log.txt")));
    // A log that cannot be opened counts as empty, so rows without reads need no log file.
    QCOMPARE(log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray(), answers);
}

// The signal number sets the expected status: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
// 143.
void TestLauncher::consoleModePassesSignalsOn_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestLauncher::consoleModePassesSignalsOn()
{
    // A signal a script sends the launcher ends the engine (which would
    // otherwise run on forever), and the launcher reports how it ended.
    QFETCH(int, signal);
    QTemporaryDir scratch;
    const QString install = scratch.path();
    QVERIFY(QFile::copy(kLauncher, install + QStringLiteral("/TarvexTool")));
    QVERIFY(QFile::copy(kStandin, install + QStringLiteral("/TarvexToolCLI")));
    QFile script(scratch.filePath(QStringLiteral("script.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The first line tells the test that the engine is up; hang then keeps it alive until the
    // signal arrives.
    script.write("out running\nhang\n");
    script.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVEX_STANDIN_SCRIPT"), script.fileName());

    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(install + QStringLiteral("/TarvexTool"), {QStringLiteral("-cli")});
    QVERIFY(launcher.waitForStarted());
    QByteArray out;
    // Output may come in pieces, so it is collected until the engine's own line is complete. The
    // match is case-sensitive, so RUNNING in the opening banner does not end the wait early.
    // Sending the signal before this point could hit the launcher before it has an engine.
    while (!out.contains("running\n") && launcher.waitForReadyRead(10000))
        out += launcher.readAllStandardOutput();
    QVERIFY2(out.contains("running\n"), out.constData());
    QCOMPARE(::kill(pid_t(launcher.processId()), signal), 0);
    QVERIFY(launcher.waitForFinished(10000));
    // The launcher has to handle the signal and leave by itself: being killed by it would show as
    // a crash exit instead of 128 plus the number.
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 128 + signal);
    // The text read while waiting is put in front of the remainder. The closing banner is expected
    // even though the engine was cut short.
    QCOMPARE(out + launcher.readAllStandardOutput(), kRunning + "running\n" + kFinished);
}

void TestLauncher::windowMode()
{
    // The window opens (offscreen), grabs itself through the screenshot hook
    // and closes; the engine is not started. Full mode adds the banner, the
    // Settings frame and the command box.
    QTemporaryDir scratch;
    const QString install = scratch.path();
    QVERIFY(QFile::copy(kLauncher, install + QStringLiteral("/TarvexTool")));
    QVERIFY(QFile::copy(kStandin, install + QStringLiteral("/TarvexToolCLI")));

    // Keyed by the joined arguments. The size also numbers the picture files, giving window0.png
    // and window1.png, because each picture is inserted after its run.
    QMap<QString, QImage> pictures;
    for (const QStringList& args : {QStringList{"-O", "X"}, QStringList{"-debug", "-asv", "-QN5"}}) {
        const QString picture = scratch.filePath(QStringLiteral("window%1.png").arg(pictures.size()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TARVEX_SCREENSHOT"), picture);
        env.insert(QStringLiteral("TARVEX_STANDIN_ARGS"), scratch.filePath(QStringLiteral("args.txt")));
        QProcess launcher;
        launcher.setProcessEnvironment(env);
        launcher.start(install + QStringLiteral("/TarvexTool"), args);
        QVERIFY(launcher.waitForFinished(30000));
        QCOMPARE(launcher.exitCode(), 0);
        // The console banners belong to console mode; a window run prints nothing.
        QCOMPARE(launcher.readAllStandardOutput(), QByteArray());
        QImage image(picture);
        QVERIFY2(!image.isNull(), qPrintable(args.join(QLatin1Char(' '))));
        pictures.insert(args.join(QLatin1Char(' ')), image);
    }
    // The engine would have written its arguments here, so a missing file shows that neither run
    // started it.
    QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("args.txt"))));
    // Only full mode has the red banner.
    const auto redPixels = [](const QImage& image) {
        // Samples every second pixel in both directions, about a quarter of the image. A pixel
        // counts when red is above 200 and both other channels are below 130: (220, 40, 40) adds
        // one, white adds nothing because its green and blue are too high.
        int red = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 130 && c.blue() < 130;
            }
        return red;
    };
    // The key must be the arguments joined by single blanks, exactly as inserted above; an unknown
    // key gives a null image, which counts 0.
    QVERIFY(redPixels(pictures.value(QStringLiteral("-debug -asv -QN5"))) > 100);
    QCOMPARE(redPixels(pictures.value(QStringLiteral("-O X"))), 0);
}

// Supplies main(). The moc file is included after it because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
