/*
 * Lets the user pick a kind of trace, wells, references and a time window or baseline, and adds
 * the resulting traces to the run. The widgets are the dialog's only state: choose(), set_window()
 * and set_baseline() fill them in as a user would, and add_traces() reads them back. List entries
 * carry an id under Qt::UserRole, a channel's in the two upper lists and a trace's in the lower
 * one. The lists are rebuilt from the run when channels come or go, and the traces also after
 * adding or removing.
 */
#include "app/derived_traces_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/saved_run.h"
#include "run/derived_traces.h"
#include "run/run.h"

namespace vorin {
namespace {

QListWidget* checkable_list(QWidget* parent, const QString& name)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setMinimumHeight(90);
    return list;
}

}  // namespace

DerivedTracesDialog::DerivedTracesDialog(Run& run, QWidget* parent) : QDialog(parent), run_(run)
{
    setObjectName(QStringLiteral("derived_traces_dialog"));
    setWindowTitle(QStringLiteral("Derived Traces"));
    // Closing deletes the dialog, so it must be created with new, and pointers to it are invalid
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    build();
    // Needs the lists made by build().
    refresh_choices();
    connect(&run_.channels(), &ChannelTable::added, this, &DerivedTracesDialog::refresh_choices);
    connect(&run_.channels(), &ChannelTable::removed, this, &DerivedTracesDialog::refresh_choices);
}

void DerivedTracesDialog::build()
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("derived_kind"));
    // The order must match the values of Kind: add_traces() casts the index to it and choose()
    // casts it back. A new kind inserted in one place alone would derive the wrong trace.
    kind_->addItems({QStringLiteral("ΔT to…"), QStringLiteral("Rate (dT/dt)"), QStringLiteral("Drift corrected")});
    form->addRow(QStringLiteral("Trace:"), kind_);
    auto* lists = new QHBoxLayout;
    wells_ = checkable_list(this, QStringLiteral("derived_wells"));
    references_ = checkable_list(this, QStringLiteral("derived_references"));
    references_->setToolTip(QStringLiteral("One reference, or several (blank wells): their mean, each interpolated at the sample's time"));
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("For the wells"), this));
    left->addWidget(wells_);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Less the reference (the mean of those chosen)"), this));
    right->addWidget(references_);
    lists->addLayout(left);
    lists->addLayout(right);
    form->addRow(lists);
    window_ = new QDoubleSpinBox(this);
    window_->setObjectName(QStringLiteral("derived_window"));
    // From a tenth of a second to 24 hours. The spin box clamps to this range, so set_window()
    // cannot put in a zero or negative window.
    window_->setRange(0.1, 86400);
    window_->setValue(60);
    window_->setSuffix(QStringLiteral(" s"));
    window_->setToolTip(QStringLiteral("Rate: the least-squares slope over this trailing window, in K/min"));
    form->addRow(QStringLiteral("Rate window:"), window_);
    auto* baseline = new QHBoxLayout;
    baseline_from_ = new QLineEdit(this);
    baseline_to_ = new QLineEdit(this);
    baseline_from_->setObjectName(QStringLiteral("derived_baseline_from"));
    baseline_to_->setObjectName(QStringLiteral("derived_baseline_to"));
    baseline_from_->setPlaceholderText(QStringLiteral("seconds or HH:MM[:SS]"));
    baseline_to_->setPlaceholderText(QStringLiteral("seconds or HH:MM[:SS]"));
    baseline->addWidget(baseline_from_);
    baseline->addWidget(new QLabel(QStringLiteral("to"), this));
    baseline->addWidget(baseline_to_);
    form->addRow(QStringLiteral("Drift baseline:"), baseline);
    layout->addLayout(form);
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("derived_add"));
    layout->addWidget(add, 0, Qt::AlignRight);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("derived_message"));
    message_->setWordWrap(true);
    layout->addWidget(message_);
    layout->addWidget(new QLabel(QStringLiteral("Traces shown"), this));
    traces_ = new QListWidget(this);
    traces_->setObjectName(QStringLiteral("derived_traces"));
    traces_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(traces_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role neither accepts nor rejects the dialog, so it stays open after a removal.
    // Close has the reject role, which is why its click arrives as `rejected` below.
    QPushButton* remove = buttons->addButton(QStringLiteral("Remove"), QDialogButtonBox::ActionRole);
    remove->setObjectName(QStringLiteral("derived_remove"));
    layout->addWidget(buttons);
    connect(add, &QPushButton::clicked, this, &DerivedTracesDialog::add_traces);
    connect(remove, &QPushButton::clicked, this, &DerivedTracesDialog::remove_selected);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    resize(620, 560);
}

void DerivedTracesDialog::refresh_choices()
{
    auto fill = [this](QListWidget* list, bool references) {
        // The ticks are read before the list is cleared, then put back by id. A channel that has
        // gone loses its tick with its entry, and a new one starts unticked.
        const std::vector<int> kept = checked(list);
        list->clear();
        for (const auto& [id, record] : run_.channels()) {
            const bool well = record.kind == ChannelKind::Well;
            if (!references && !well) continue;
            // Wells stay among the references, since blank wells can serve as one; board
            // temperatures are left out.
            if (references && record.kind == ChannelKind::BoardTemperature) continue;
            const QString name = record.controller->get_display_name();
            // A well whose name differs from its grid name shows both, as in "B3 — Buffer";
            // otherwise the name stands alone. Passing `list` to the constructor also inserts the
            // entry.
            auto* item =
                new QListWidgetItem(well && run_.grid_name(id) != name ? run_.grid_name(id) + QStringLiteral(" — ") + name : name, list);
            item->setData(Qt::UserRole, id);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(std::find(kept.begin(), kept.end(), id) != kept.end() ? Qt::Checked : Qt::Unchecked);
        }
    };
    fill(wells_, false);
    fill(references_, true);
    show_traces();
}

std::vector<int> DerivedTracesDialog::checked(const QListWidget* list) const
{
    std::vector<int> ids;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) ids.push_back(list->item(i)->data(Qt::UserRole).toInt());
    return ids;
}

// Replaces the whole selection: entries not named are unticked, and ids not in a list are ignored.
// Nothing is derived until add_traces() runs.
void DerivedTracesDialog::choose(Kind kind, const std::vector<int>& wells, const std::vector<int>& references)
{
    kind_->setCurrentIndex(static_cast<int>(kind));
    auto check = [](QListWidget* list, const std::vector<int>& ids) {
        for (int i = 0; i < list->count(); ++i) {
            const int id = list->item(i)->data(Qt::UserRole).toInt();
            list->item(i)->setCheckState(std::find(ids.begin(), ids.end(), id) != ids.end() ? Qt::Checked : Qt::Unchecked);
        }
    };
    check(wells_, wells);
    check(references_, references);
}

void DerivedTracesDialog::set_window(double seconds) { window_->setValue(seconds); }

// The text is taken as it is; it is parsed, and errors are reported, when add_traces() runs.
void DerivedTracesDialog::set_baseline(const QString& from, const QString& to)
{
    baseline_from_->setText(from);
    baseline_to_->setText(to);
}

// One reference gives its plain name, several give "mean(A, B)". Each id must belong to a channel
// still in the run, because the lookup is not checked; ticked entries meet this, as the lists are
// rebuilt on removal.
QString DerivedTracesDialog::reference_name(const std::vector<int>& references) const
{
    QStringList names;
    for (int id : references) names << run_.channel(id)->get_display_name();
    return names.size() == 1 ? names.front() : QStringLiteral("mean(") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
}

void DerivedTracesDialog::add_traces()
{
    const auto kind = static_cast<Kind>(kind_->currentIndex());
    const std::vector<int> wells = checked(wells_), references = checked(references_);
    if (wells.empty()) return say(QStringLiteral("Choose the wells to derive a trace for."), true);
    if (kind == Kind::Difference && references.empty()) return say(QStringLiteral("Choose the reference (one, or the blank wells)."), true);
    // What goes in depends on the kind: nothing for a difference, the window in seconds for a
    // rate, start and end for a drift correction.
    std::vector<double> parameters;
    if (kind == Kind::Rate) parameters = {window_->value()};
    if (kind == Kind::DriftCorrected) {
        QString error;
        const QDateTime start = run_.global_start_datetime();
        const std::optional<double> from = analysis::run_seconds_from_text(baseline_from_->text(), start, error);
        // The end is parsed only if the start was understood, so `error` still describes the first
        // failure when the message is shown.
        const std::optional<double> to = from ? analysis::run_seconds_from_text(baseline_to_->text(), start, error) : std::nullopt;
        if (!from || !to) return say(QStringLiteral("Drift baseline: ") + error, true);
        // Equal start and end pass this check; only a reversed baseline is turned away.
        if (*from > *to) return say(QStringLiteral("The drift baseline ends before it starts."), true);
        parameters = {*from, *to};
    }
    QStringList added, refused;
    for (int well : wells) {
        const QString source = run_.channel(well)->get_display_name();
        // The well comes first and its references follow; the naming below relies on that order. A
        // well ticked on both sides is not its own reference: with wells 1 and 2 and references 2
        // and 3, the inputs are {1, 2, 3} and {2, 3}. A drift correction leaves ticked references
        // out.
        std::vector<int> inputs{well};
        if (kind != Kind::DriftCorrected)
            for (int r : references)
                if (r != well) inputs.push_back(r);
        const bool against = inputs.size() > 1;
        // The run is told the kind by these strings, not by the enum, so they must stay as its
        // derived traces know them.
        const QString kind_name = kind == Kind::Difference ? QStringLiteral("reference_difference")
                                  : kind == Kind::Rate     ? QStringLiteral("rate")
                                                           : QStringLiteral("drift_corrected");
        const QString delta = source + QStringLiteral(" − ") + reference_name({inputs.begin() + 1, inputs.end()});
        // For well A1 against B1 the names are "A1 − B1" and "d(A1 − B1)/dt". A rate without
        // references is "dA1/dt", and a drift correction "A1 drift corrected".
        const QString name = kind == Kind::Difference ? delta
                             : kind == Kind::Rate     ? (against ? QStringLiteral("d(") + delta + QStringLiteral(")/dt")
                                                                 : QStringLiteral("d") + source + QStringLiteral("/dt"))
                                                      : source + QStringLiteral(" drift corrected");
        const ChannelRecord* record = run_.channels().find(well);
        // No id back means the trace was refused; the loop goes on, so one refusal does not stop
        // the other wells. darker(150) divides the colour's brightness by 1.5, say from 240 to
        // 160, which keeps the trace recognisable beside its well.
        const std::optional<int> id = run_.derived().add({kind_name, inputs, parameters}, name, record->colour.darker(150));
        (id ? added : refused) << name;
    }
    // One message covers both outcomes, and it is marked as a problem as soon as one trace was
    // refused, even if others were added.
    say(QStringLiteral("Added: %1").arg(added.isEmpty() ? QStringLiteral("none") : added.join(QStringLiteral(", "))) +
            (refused.isEmpty() ? QString()
                               : QStringLiteral(". Could not derive: %1 (a well cannot be its own only reference)")
                                     .arg(refused.join(QStringLiteral(", ")))),
        !refused.isEmpty());
    show_traces();
}

void DerivedTracesDialog::remove_selected()
{
    // The list is redrawn after the loop, not within it, because show_traces() deletes the entries
    // being walked through.
    for (QListWidgetItem* item : traces_->selectedItems()) run_.derived().remove(item->data(Qt::UserRole).toInt());
    show_traces();
}

void DerivedTracesDialog::show_traces()
{
    traces_->clear();
    for (const DerivedTraceInfo& trace : run_.derived().traces()) {
        // Name and unit go in with one arg() call, so a percent sign in a trace's name is left
        // alone.
        auto* item = new QListWidgetItem(QStringLiteral("%1  (%2)").arg(trace.name, trace.unit), traces_);
        item->setData(Qt::UserRole, trace.id);
    }
}

QString DerivedTracesDialog::message() const { return message_->text(); }

void DerivedTracesDialog::say(const QString& text, bool problem)
{
    // An empty style sheet takes the red of an earlier problem off again.
    message_->setStyleSheet(problem ? QStringLiteral("color: #c62828;") : QString());
    message_->setText(text);
}

}  // namespace vorin
