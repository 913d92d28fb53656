// TarvexTool: prints its version, runs the engine once in the console, or
// opens the main window. Only window mode creates the QApplication, so the
// version switch and console mode need no display.
#include "console_mode.h"
#include "launcher_startup.h"
#include "windows_start.h"

#include "window/gui.h"
#include "window/user_folder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

int runWindowMode(int argc, char** argv, const QString& enginePath, const launcher::StartupPlan& plan)
{
    QApplication app(argc, argv);
    // Start-up found its files in the install folder by full paths; from
    // here on a relative path of the window or of a program it starts (a save
    // dialog's file name, a plan's results) resolves in the user's data
    // folder, never the install folder, which a normal user may not write.
    if (!plan.development) {
        const QString folder = user_folder::dataFolder();
        QDir::setCurrent(QDir().mkpath(folder) ? folder : QDir::homePath());
    }
#ifdef Q_OS_WIN
    // The look the Linux window has (Fusion there too), so both platforms'
    // screenshots and instructions match.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#endif
    GUI gui(plan.fullMode ? GUI::Mode::Full : GUI::Mode::Normal, enginePath, plan.vendorMode);
    // For the screenshot script: grab the window once it is shown, then quit.
    const QString screenshot = qEnvironmentVariable("TARVEX_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        // TARVEX_SCREENSHOT_TAB: the output tab to show (such as "History").
        const QString tab = qEnvironmentVariable("TARVEX_SCREENSHOT_TAB");
        QTimer::singleShot(1500, &gui, [&gui, screenshot, tab] {
            if (QTabWidget* tabs = gui.outputTabs())
                for (int i = 0; i < tabs->count(); ++i)
                    if (tabs->tabText(i) == tab)
                        tabs->setCurrentIndex(i);
            QApplication::processEvents();
            if (!gui.grab().save(screenshot))
                std::fprintf(stderr, "TarvexTool: could not save %s\n", screenshot.toLocal8Bit().constData());
            QApplication::quit();
        });
    }
    gui.start_gui(launcher::versionText());
    // Closing the window ends the launcher.
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    if (launcher::isVersionRequest(args)) {
        launcher::attachParentConsole();
        std::printf("Version: %s\n", launcher::versionText().toLatin1().constData());
        return 0;
    }

    const bool development = launcher::isDevelopmentStart(args);
    const QString installDir = development ? QDir::currentPath() : launcher::launcherDirectory(argv[0]);
    if (!development)
        QDir::setCurrent(installDir);
    const bool cliFlag = !development && QFileInfo::exists(QDir(installDir).filePath(QStringLiteral("cli.flag")));
    const launcher::StartupPlan plan = launcher::planStartup(args, cliFlag);

    // Nothing starts unless the engine can: a missing engine would otherwise
    // surface only as a failed run, after the operator filled in the form.
    const QString engine = launcher::enginePath(installDir);
    const QString problem = launcher::engineProblem(engine);
    if (!problem.isEmpty()) {
        launcher::showStartupProblem(QStringLiteral("cannot start: ") + problem,
                                     plan.mode == launcher::Mode::Window);
        return 1;
    }

    if (plan.mode == launcher::Mode::Console) {
        launcher::attachParentConsole();
        return launcher::runConsoleMode(engine, plan.engineArguments);
    }
    const QString missing = launcher::missingQtFile(installDir);
    if (!missing.isEmpty()) {
        launcher::showStartupProblem(
            QStringLiteral("cannot start the window: %1 is missing; reinstall TarvexTool.").arg(missing), true);
        return 1;
    }
    return runWindowMode(argc, argv, engine, plan);
}
