// Choices the user makes that may outlive a run: well colours, the folders last used, the time
// window and time axis, the window's geometry and splitter. Every start looks the same unless
// the user turns on "Remember Layout and Choices" (Tools); until then the choices last for the
// session only and nothing is written. Turning it off forgets everything stored.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QColor>
#include <QString>
#include <QVariant>

#include "common/folder_memory.h"

class QSettings;

namespace vorin {

// The window's choices, by the keys they are kept under.
namespace preference_keys {
inline const QString GEOMETRY = QStringLiteral("window/geometry");
inline const QString SPLITTER = QStringLiteral("window/splitter");
inline const QString TIME_WINDOW = QStringLiteral("plot/time_window");
inline const QString TIME_AXIS = QStringLiteral("plot/clock_time");
}  // namespace preference_keys

class Preferences {
public:
    // `file`: an INI file (tests, the demo); empty: the user's own settings store.
    explicit Preferences(const QString& file);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    bool remembering() const { return remembering_; }
    void set_remembering(bool on);

    std::optional<QColor> colour(const QString& well_label) const;
    void set_colour(const QString& well_label, const QColor& colour);
    void reset_colours();
    // The folder a dialog of this use last chose, if any.
    std::optional<QString> folder(FolderUse use) const;
    // Notes the folder of `chosen_file`.
    void note_folder(FolderUse use, const QString& chosen_file);
    // Dialogs start where they last chose (a load where the last run was saved), else in
    // "Downloads".
    QString start_folder(FolderUse use) const;
    FolderMemory folder_memory();

    QVariant value(const QString& key) const;
    void set_value(const QString& key, const QVariant& value);

private:
    void store(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> settings_;
    bool remembering_ = false;
    std::map<QString, QVariant> session_;  // every choice of this session
};

}  // namespace vorin
