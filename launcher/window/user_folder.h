#pragma once
// The window's own folders, apart from the install folder a normal user may
// not write: its working folder (what a relative path the window or a program
// it starts meets resolves against) and the results folder the Test Plan
// dialog writes runs into, which the user may change and QSettings keeps.
#include <QString>

namespace user_folder {

// TarvexTool's per-user data folder (user_folders.h); Qt's application data
// folder where the environment names no home.
QString dataFolder();

// The results folder the user chose, else defaultResultsFolder().
QString resultsFolder();
QString defaultResultsFolder();
// Kept for the next start; an empty folder goes back to the default.
void setResultsFolder(const QString& folder);

// Makes `folder` and checks a run's folder can be made in it: empty, or
// "Cannot use the results folder FOLDER: REASON" with the system's reason.
QString resultsFolderProblem(const QString& folder);

// A file's default path in the results folder, for a save dialog (the folder
// made when it can be).
QString defaultSavePath(const QString& fileName);

}  // namespace user_folder
