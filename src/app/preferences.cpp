/*
 * Keeps the choices in a session map that answers every read, and mirrors it to QSettings only
 * while remembering is on. Changes go through store(), which updates the map first and the
 * settings second, so both agree while remembering. Colours and folders are ordinary entries under
 * their own key prefixes.
 */
#include "app/preferences.h"

#include <QFileInfo>
#include <QSettings>

namespace vorin {
namespace {

const QString REMEMBER = QStringLiteral("remember");
const QString COLOURS = QStringLiteral("colours/");

QString folder_key(FolderUse use)
{
    switch (use) {
    case FolderUse::Save: return QStringLiteral("folders/save");
    case FolderUse::Load: return QStringLiteral("folders/load");
    case FolderUse::Pictures: return QStringLiteral("folders/pictures");
    }
    return QString();
}

}  // namespace

Preferences::Preferences(const QString& file)
    : settings_(file.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("VorinTelemetry"), QStringLiteral("VORIN Telemetry"))
                               : std::make_unique<QSettings>(file, QSettings::IniFormat))
{
    // Without the flag the map starts empty. The flag itself stays out of the map, which holds
    // choices only.
    remembering_ = settings_->value(REMEMBER, false).toBool();
    if (!remembering_) return;
    for (const QString& key : settings_->allKeys())
        if (key != REMEMBER) session_[key] = settings_->value(key);
}

Preferences::~Preferences() = default;

void Preferences::set_remembering(bool on)
{
    if (on == remembering_) return;
    remembering_ = on;
    // Cleared in both directions: turning on replaces old entries with this session's choices,
    // including those made while off; turning off leaves no flag, which reads as false at the next
    // start. The session map is kept either way.
    settings_->clear();
    if (on) {
        settings_->setValue(REMEMBER, true);
        for (const auto& [key, value] : session_) settings_->setValue(key, value);
    }
    settings_->sync();
}

// An invalid value means removal, from the map and, while remembering, from the settings.
void Preferences::store(const QString& key, const QVariant& value)
{
    if (value.isValid())
        session_[key] = value;
    else
        session_.erase(key);
    if (!remembering_) return;
    if (value.isValid())
        settings_->setValue(key, value);
    else
        settings_->remove(key);
}

QVariant Preferences::value(const QString& key) const
{
    const auto found = session_.find(key);
    return found == session_.end() ? QVariant() : found->second;
}

void Preferences::set_value(const QString& key, const QVariant& value) { store(key, value); }

std::optional<QColor> Preferences::colour(const QString& well_label) const
{
    // With no entry the string is empty and the colour invalid. "#80ff0000" has alpha 128 and is
    // refused.
    const QColor colour(value(COLOURS + well_label).toString());
    // Only an opaque colour: a transparent or see-through one would hide the well's line.
    return colour.isValid() && colour.alpha() == 255 ? std::optional<QColor>(colour) : std::nullopt;
}

void Preferences::set_colour(const QString& well_label, const QColor& colour)
{
    // name() writes "#rrggbb" without alpha, so the colour reads back as opaque.
    if (!well_label.isEmpty() && colour.isValid()) store(COLOURS + well_label, colour.name());
}

void Preferences::reset_colours()
{
    // Keys are gathered first because store() erases from session_, which would invalidate the
    // loop's iterator.
    std::vector<QString> keys;
    for (const auto& [key, value] : session_)
        if (key.startsWith(COLOURS)) keys.push_back(key);
    for (const QString& key : keys) store(key, QVariant());
}

std::optional<QString> Preferences::folder(FolderUse use) const
{
    const QString folder = value(folder_key(use)).toString();
    return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
}

QString Preferences::start_folder(FolderUse use) const
{
    std::optional<QString> last = folder(use);
    // One way only: a save does not fall back to the load folder.
    if (!last && use == FolderUse::Load) last = folder(FolderUse::Save);
    return last.value_or(downloads_folder_path());
}

FolderMemory Preferences::folder_memory()
{
    FolderMemory memory;
    // Both functions capture this, so the FolderMemory must not be used after this object is gone.
    memory.folder = [this](FolderUse use) { return start_folder(use); };
    memory.chosen = [this](FolderUse use, const QString& file) { note_folder(use, file); };
    return memory;
}

void Preferences::note_folder(FolderUse use, const QString& chosen_file)
{
    if (!chosen_file.isEmpty()) store(folder_key(use), QFileInfo(chosen_file).absolutePath());
}

}  // namespace vorin
