// Tools ▸ Derived Traces…: traces that leave the data alone, added for a chosen set of wells —
// "ΔT to…" a block reference, another well or the mean of chosen blank wells (interpolated
// linearly at each sample's time), "Rate (dT/dt)" over a trailing window (of the well, or of
// its ΔT when references are chosen) and "Drift corrected" (less the line fitted to a baseline
// span) — each its own line, named after its source; and removed again.
#pragma once

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace vorin {

class Run;

class DerivedTracesDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Difference, Rate, DriftCorrected };
    DerivedTracesDialog(Run& run, QWidget* parent);

    // What the controls say, as a user would set them (tests and pictures).
    void choose(Kind kind, const std::vector<int>& wells, const std::vector<int>& references);
    void set_window(double seconds);
    void set_baseline(const QString& from, const QString& to);
    // One trace for each chosen well; what went wrong is said in the dialog.
    void add_traces();
    void remove_selected();
    QString message() const;
    // The run's channels changed: the choices follow.
    void refresh_choices();

private:
    void build();
    std::vector<int> checked(const QListWidget* list) const;
    QString reference_name(const std::vector<int>& references) const;
    void show_traces();
    void say(const QString& text, bool problem);

    Run& run_;
    QComboBox* kind_ = nullptr;
    QListWidget* wells_ = nullptr;
    QListWidget* references_ = nullptr;
    QDoubleSpinBox* window_ = nullptr;
    QLineEdit* baseline_from_ = nullptr;
    QLineEdit* baseline_to_ = nullptr;
    QListWidget* traces_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace vorin
