/*
 * Resolves the per-user data folder and the results folder inside it, and keeps the user's own
 * choice in QSettings. Each call reads the settings afresh, so a change made by setResultsFolder
 * is seen by the next resultsFolder or defaultSavePath without any cached state.
 */
#include "window/user_folder.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <filesystem>

#include "user_folders.h"

namespace user_folder {

namespace {

// Beside the window's own settings (gui_settings.cpp).
const QString kResultsKey = QStringLiteral("testPlan/resultsFolder");

// These two names select the settings store; changing either one leaves an already stored choice
// behind.
const QString kOrganization = QStringLiteral("Tarvex");
const QString kApplication = QStringLiteral("TarvexTool");

QString fromPath(const std::filesystem::path& path) {
    // Going through UTF-16 keeps characters that the local Windows code page cannot hold.
    return QDir::cleanPath(QString::fromStdU16String(path.generic_u16string()));
}

std::filesystem::path toPath(const QString& folder) {
    return std::filesystem::path(QDir::toNativeSeparators(folder).toStdU16String());
}

}  // namespace

QString dataFolder() {
    const auto folder = tarvex::userDataFolder();
    return folder.empty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                          : fromPath(folder);
}

QString defaultResultsFolder() { return QDir(dataFolder()).filePath(QStringLiteral("results")); }

QString resultsFolder() {
    // A missing key and a stored empty text both read as empty and give the default.
    const QString chosen = QSettings(kOrganization, kApplication).value(kResultsKey).toString();
    return chosen.isEmpty() ? defaultResultsFolder() : chosen;
}

void setResultsFolder(const QString& folder) {
    QSettings s(kOrganization, kApplication);
    // A relative folder would depend on the working folder: it is taken as
    // one in the data folder.
    const QString trimmed = folder.trimmed();
    // An absolute folder passes through, while "runs" becomes "runs" inside the data folder.
    // Cleaning also lets the comparison with the default below match despite a trailing slash or
    // "..".
    const QString kept =
        trimmed.isEmpty() ? QString() : QDir::cleanPath(QDir(dataFolder()).absoluteFilePath(trimmed));
    // The default is stored as no key at all, so it keeps following the data folder if that moves.
    if (kept.isEmpty() || kept == defaultResultsFolder())
        s.remove(kResultsKey);
    else
        s.setValue(kResultsKey, kept);
    s.sync();
}

QString resultsFolderProblem(const QString& folder) {
    const std::string why = tarvex::folderProblem(toPath(folder));
    if (why.empty()) return {};
    return QStringLiteral("Cannot use the results folder %1: %2")
        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(why.c_str()));
}

QString defaultSavePath(const QString& fileName) {
    const QString folder = resultsFolder();
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

}  // namespace user_folder
