/*
 * Settles which file the started programs record to, passes it on in their environment and opens
 * its folder. Reading and passing on use the same contains test, so a variable that is set but
 * empty counts as set in both.
 */
#include "window/record_location.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "history/view/store_source.h"

namespace results_record {

namespace {

// Holds the one replaceable opener, made on first use and returned by reference so that setOpener
// can assign to it. It starts empty, which means the desktop's.
Opener& opener() {
    static Opener current;
    return current;
}

}  // namespace

QString defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(kFileName);
}

QString effectivePath(const QProcessEnvironment& base) {
    return base.contains(kVariable) ? base.value(kVariable) : defaultPath();
}

QProcessEnvironment environmentFor(const QProcessEnvironment& base) {
    QProcessEnvironment environment = base;
    if (!base.contains(kVariable)) {
        const QString path = defaultPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        environment.insert(kVariable, path);
    }
    // The unit tag and the store the window's settings give.
    return results_store::environmentFor(environment);
}

QUrl folderUrl(const QProcessEnvironment& base) {
    const QString path = effectivePath(base);
    // With recording off there is no folder; openFolder turns this empty URL into false.
    if (path.isEmpty()) return {};
    return QUrl::fromLocalFile(QFileInfo(path).absolutePath());
}

void setOpener(Opener replacement) { opener() = std::move(replacement); }

bool openFolder(const QProcessEnvironment& base) {
    const QUrl url = folderUrl(base);
    if (url.isEmpty()) return false;
    // The folder may not exist yet: environmentFor creates the default one, not one named by the
    // variable.
    QDir().mkpath(url.toLocalFile());
    return opener() ? opener()(url) : QDesktopServices::openUrl(url);
}

}  // namespace results_record
