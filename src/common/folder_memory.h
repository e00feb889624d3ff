// Where a file dialog starts: in "Downloads" under the home folder, or, when the user has the
// program remember its choices, where a dialog of the same use last chose a file.
#pragma once

#include <functional>

#include <QDir>
#include <QString>

namespace vorin {

// Which file dialog a folder belongs to.
enum class FolderUse { Save, Load, Pictures };

inline QString downloads_folder_path() { return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")); }

struct FolderMemory {
    // The folder a dialog of this use starts in.
    std::function<QString(FolderUse)> folder = [](FolderUse) { return downloads_folder_path(); };
    // A dialog of this use chose `file`.
    std::function<void(FolderUse, const QString& file)> chosen = [](FolderUse, const QString&) {};
};

}  // namespace vorin
