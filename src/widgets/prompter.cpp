/*
 * Prompts are built on the heap, opened, and left open while the call returns to its caller. The
 * dialogs share open_and_answer, which turns the closing of a dialog into a call of the caller's
 * callback and lets the dialog delete itself. The pop-up menu is not a QDialog, so it does its own
 * answering and clean-up. Only message boxes are remembered after opening, so that a repeated one
 * can be raised or have its text replaced.
 */
#include "prompter.h"

#include <memory>
#include <utility>

#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vorin {
namespace {

// Shows `dialog` window-modal without waiting for it; when it closes, `answer` reads what the
// person chose (while the dialog still exists) and the dialog is deleted. A dialog closed by
// its parent's end gives no answer: the callback would reach a window being destroyed.
template <typename Answer>
void open_and_answer(QDialog* dialog, Answer answer)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The flag is true only for QDialog::Accepted. Message boxes finish with other codes, so their
    // callbacks ignore it.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) { answer(dialog, result == QDialog::Accepted); });
    dialog->open();
}

QMessageBox::Icon box_icon(Prompter::Icon icon)
{
    return icon == Prompter::Icon::Information ? QMessageBox::Information
           : icon == Prompter::Icon::Warning   ? QMessageBox::Warning
                                               : QMessageBox::Critical;
}

}  // namespace

void QtPrompter::message(QWidget* parent, Icon icon, const QString& title, const QString& text, bool rich, std::function<void()> closed)
{
    // Boxes delete themselves on closing and leave null pointers behind. These are dropped first
    // because the loop below uses its pointers without a null check.
    open_boxes_.removeIf([](const QPointer<QMessageBox>& box) { return box.isNull(); });
    // A cause that comes back while its box is open (a timer, a repeated failure) raises that
    // box instead of stacking another on it.
    for (const QPointer<QMessageBox>& open : open_boxes_)
        if (open->windowTitle() == title && open->text() == text) {
            // Added to whatever callback the box already has, so both callers hear of the one
            // closing. The icon and the rich flag of the later call are not used.
            if (closed) QObject::connect(open, &QDialog::finished, open, [closed] { closed(); });
            open->raise();
            open->activateWindow();
            return;
        }
    auto* box = new QMessageBox(box_icon(icon), title, text, QMessageBox::Ok, parent);
    box->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    open_boxes_.append(box);
    open_and_answer(box, [closed](QDialog*, bool) {
        if (closed) closed();
    });
}

void QtPrompter::update_open_message(const QString& title, const QString& text)
{
    // Matches by title alone, so several boxes can change. message() compares with the text now
    // shown: once "A" has become "B", a new call with "A" opens a second box, while one with "B"
    // raises this one. Null pointers are skipped here because only message() removes them.
    for (const QPointer<QMessageBox>& box : open_boxes_)
        if (box && box->windowTitle() == title) box->setText(text);
}

void QtPrompter::question(QWidget* parent, const QString& title, const QString& text, const QString& accept,
                          const QString& reject, bool rich, Default default_button, std::function<void(bool)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    QPushButton* yes = box->addButton(accept, QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(reject, QMessageBox::RejectRole);
    box->setDefaultButton(default_button == Default::Accept ? yes : no);
    // Escape and the window's close button count as a click on this button, so a dismissal answers
    // false.
    box->setEscapeButton(no);
    // A message box's result is the button's role, not Accepted: the button clicked tells.
    open_and_answer(box, [box, yes, answered](QDialog*, bool) { answered(box->clickedButton() == yes); });
}

void QtPrompter::save_file(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                           std::function<void(const QString&, const QString&)> chosen)
{
    // Opened on the proposed path: its folder, with its name to edit.
    auto* dialog = new QFileDialog(parent, title, path, filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    open_and_answer(dialog, [chosen](QDialog* d, bool accepted) {
        auto* files = static_cast<QFileDialog*>(d);
        const QStringList picked = files->selectedFiles();
        // The dialog can still name a file after a cancel, so the accepted flag decides whether a
        // path is passed on. The filter is passed on in both cases.
        chosen(accepted && !picked.isEmpty() ? picked.first() : QString(), files->selectedNameFilter());
    });
}

void QtPrompter::open_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                           std::function<void(const QString&)> chosen)
{
    auto* dialog = new QFileDialog(parent, title, folder, filter);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // This mode allows a single existing file, so the first entry of the selection is the whole
    // choice.
    dialog->setFileMode(QFileDialog::ExistingFile);
    open_and_answer(dialog, [chosen](QDialog* d, bool accepted) {
        const QStringList picked = static_cast<QFileDialog*>(d)->selectedFiles();
        chosen(accepted && !picked.isEmpty() ? picked.first() : QString());
    });
}

void QtPrompter::choose(QWidget* anchor, const QStringList& entries, const QString& style_sheet, std::function<void(int)> chosen)
{
    auto* menu = new QMenu(anchor);
    menu->setStyleSheet(style_sheet);
    // The index travels with the action, so entries with equal texts still give distinct answers.
    for (int i = 0; i < entries.size(); ++i) menu->addAction(entries[i])->setData(i);
    // A menu hides before its entry is triggered: the answer "none" waits for the next turn of
    // the event loop, when a triggered entry has answered already.
    auto answered = std::make_shared<bool>(false);
    // Choosing entry 2 runs aboutToHide, then this handler with 2, then the timer, which finds the
    // flag set and only deletes the menu. After a dismissal the timer alone runs and answers -1.
    // The flag sits behind a shared pointer because both handlers must see the same one.
    QObject::connect(menu, &QMenu::triggered, menu, [answered, chosen](QAction* action) {
        if (std::exchange(*answered, true)) return;
        chosen(action->data().toInt());
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, answered, chosen] {
        // The menu is the timer's context: if the anchor is destroyed first and takes the menu
        // with it, no answer is sent.
        QTimer::singleShot(0, menu, [menu, answered, chosen] {
            menu->deleteLater();
            if (!std::exchange(*answered, true)) chosen(-1);
        });
    });
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void QtPrompter::block_temperature(QWidget* parent, double minimum, double maximum, double value,
                                   std::function<void(std::optional<double>)> chosen)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Set Experiment Temperature"));
    dialog->setMinimumWidth(300);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Set the block temperature for this experiment:"), dialog));
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Temperature:"), dialog));
    auto* spin = new QDoubleSpinBox(dialog);
    // Range and decimals come before the value, because a spin box limits and rounds a value as it
    // is set: under the default upper bound of 99.99, a start value of 105 would become 99.99.
    spin->setRange(minimum, maximum);
    spin->setDecimals(1);
    spin->setSingleStep(0.5);
    spin->setSuffix(QStringLiteral(" °C"));
    spin->setValue(value);
    row->addWidget(spin);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout();
    auto* set = new QPushButton(QStringLiteral("Set"), dialog);
    auto* later = new QPushButton(QStringLiteral("Not Now"), dialog);
    QObject::connect(set, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(set);
    buttons->addWidget(later);
    layout->addLayout(buttons);
    // The spin box is a child of the dialog, so it can still be read here, before the dialog is
    // deleted.
    open_and_answer(dialog, [spin, chosen](QDialog*, bool accepted) { chosen(accepted ? std::optional<double>(spin->value()) : std::nullopt); });
}

// The result of openUrl is not passed on, so the caller gets no word on whether a page opened.
void QtPrompter::open_url(const QUrl& url) { QDesktopServices::openUrl(url); }

void QtPrompter::number(QWidget* parent, const QString& title, const QString& label, double value, double minimum,
                        double maximum, int decimals, std::function<void(std::optional<double>)> chosen)
{
    auto* dialog = new QInputDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setInputMode(QInputDialog::DoubleInput);
    // The decimals come first because the spin box inside rounds its bounds and its value to the
    // decimals in force when they are set.
    dialog->setDoubleDecimals(decimals);
    dialog->setDoubleRange(minimum, maximum);
    dialog->setDoubleValue(value);
    open_and_answer(dialog, [chosen](QDialog* d, bool accepted) {
        chosen(accepted ? std::optional<double>(static_cast<QInputDialog*>(d)->doubleValue()) : std::nullopt);
    });
}

void QtPrompter::colour(QWidget* parent, const QString& title, const QColor& initial, std::function<void(std::optional<QColor>)> chosen)
{
    auto* dialog = new QColorDialog(initial, parent);
    dialog->setWindowTitle(title);
    open_and_answer(dialog, [chosen](QDialog* d, bool accepted) {
        // selectedColor() is filled when the dialog is accepted, unlike currentColor(), which
        // follows each click. An invalid colour is answered as nothing.
        const QColor picked = static_cast<QColorDialog*>(d)->selectedColor();
        chosen(accepted && picked.isValid() ? std::optional<QColor>(picked) : std::nullopt);
    });
}

}  // namespace vorin
