// Every modal interaction of the main window goes through a Prompter, so tests can answer
// instead of a person. Titles, texts and buttons are passed exactly as the program shows them.
#pragma once

#include <optional>

#include <QColor>

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QStringList>

class QWidget;
class QMessageBox;

namespace vorin {

class Prompter {
public:
    enum class Icon { Information, Warning, Critical };
    virtual ~Prompter() = default;
    // A message box with one OK button; `rich` shows the text as rich text.
    virtual void message(QWidget* parent, Icon icon, const QString& title, const QString& text, bool rich = false) = 0;
    // Which button Return presses in a question box.
    enum class Default { Accept, Reject };
    // A box with an accept and a reject button; true when the accept button was chosen.
    virtual bool question(QWidget* parent, const QString& title, const QString& text, const QString& accept,
                          const QString& reject, bool rich = false, Default default_button = Default::Accept) = 0;
    // Replaces the text of the open message box titled `title`, if one is open.
    virtual void update_open_message(const QString& title, const QString& text) = 0;
    // File dialogs; an empty result means cancelled. `selected_filter`, when given, receives the
    // filter the user chose.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                              QString* selected_filter = nullptr) = 0;
    virtual QString open_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter) = 0;
    // A pop-up menu of entries below `anchor`; the index chosen, or -1 when dismissed.
    virtual int choose(QWidget* anchor, const QStringList& entries, const QString& style_sheet) = 0;
    // The "Set Experiment Temperature" prompt: the value chosen with "Set", or nothing.
    virtual std::optional<double> block_temperature(QWidget* parent, double minimum, double maximum, double value) = 0;
    // Opens a web page in the desktop's browser.
    virtual void open_url(const QUrl& url) = 0;
    // A number typed into a small dialog; nothing when cancelled (and from prompters that
    // never ask).
    virtual std::optional<double> number(QWidget* parent, const QString& title, const QString& label, double value,
                                         double minimum, double maximum, int decimals)
    {
        (void)parent, (void)title, (void)label, (void)value, (void)minimum, (void)maximum, (void)decimals;
        return std::nullopt;
    }
    // A colour from the colour dialog; nothing when cancelled (and from prompters that never ask).
    virtual std::optional<QColor> colour(QWidget* parent, const QString& title, const QColor& initial)
    {
        (void)parent, (void)title, (void)initial;
        return std::nullopt;
    }
};

class QtPrompter final : public Prompter {
public:
    void message(QWidget* parent, Icon icon, const QString& title, const QString& text, bool rich) override;
    bool question(QWidget* parent, const QString& title, const QString& text, const QString& accept,
                  const QString& reject, bool rich, Default default_button) override;
    void update_open_message(const QString& title, const QString& text) override;
    QString save_file(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                      QString* selected_filter = nullptr) override;
    QString open_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override;
    int choose(QWidget* anchor, const QStringList& entries, const QString& style_sheet) override;
    std::optional<double> block_temperature(QWidget* parent, double minimum, double maximum, double value) override;
    void open_url(const QUrl& url) override;
    std::optional<double> number(QWidget* parent, const QString& title, const QString& label, double value, double minimum,
                                 double maximum, int decimals) override;
    std::optional<QColor> colour(QWidget* parent, const QString& title, const QColor& initial) override;

private:
    QList<QPointer<QMessageBox>> open_boxes_;  // message boxes now showing, innermost last
};

}  // namespace vorin
