// Every modal interaction of the main window goes through a Prompter, so tests can answer
// instead of a person. Titles, texts and buttons are passed exactly as the program shows them.
#pragma once

#include <functional>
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

// Every prompt opens window-modal and returns at once: no slot of the program waits inside a
// nested event loop for a person. The answer arrives through the callback, on the window's
// thread, once the prompt closes; a dismissed prompt answers with its "nothing" value. When the
// parent goes away first the prompt closes with it and the callback is never called.
class Prompter {
public:
    enum class Icon { Information, Warning, Critical };
    virtual ~Prompter() = default;
    // A message box with one OK button; `rich` shows the text as rich text; `closed` is called
    // when it closes. A box of the same title and text already open is raised instead of
    // opening another on top of it (`closed` is then called when that box closes).
    virtual void message(QWidget* parent, Icon icon, const QString& title, const QString& text, bool rich = false,
                         std::function<void()> closed = {}) = 0;
    // Which button Return presses in a question box.
    enum class Default { Accept, Reject };
    // A box with an accept and a reject button; `answered(true)` when the accept button was chosen.
    virtual void question(QWidget* parent, const QString& title, const QString& text, const QString& accept,
                          const QString& reject, bool rich, Default default_button, std::function<void(bool)> answered) = 0;
    // Replaces the text of the open message box titled `title`, if one is open.
    virtual void update_open_message(const QString& title, const QString& text) = 0;
    // File dialogs; an empty path means cancelled. The save dialog also names the filter chosen.
    virtual void save_file(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                           std::function<void(const QString& path, const QString& chosen_filter)> chosen) = 0;
    virtual void open_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                           std::function<void(const QString& path)> chosen) = 0;
    // A pop-up menu of entries below `anchor`; the index chosen, or -1 when dismissed.
    virtual void choose(QWidget* anchor, const QStringList& entries, const QString& style_sheet, std::function<void(int)> chosen) = 0;
    // The "Set Experiment Temperature" prompt: the value chosen with "Set", or nothing.
    virtual void block_temperature(QWidget* parent, double minimum, double maximum, double value,
                                   std::function<void(std::optional<double>)> chosen) = 0;
    // Opens a web page in the desktop's browser.
    virtual void open_url(const QUrl& url) = 0;
    // A number typed into a small dialog; nothing when cancelled.
    virtual void number(QWidget* parent, const QString& title, const QString& label, double value, double minimum,
                        double maximum, int decimals, std::function<void(std::optional<double>)> chosen) = 0;
    // A colour from the colour dialog; nothing when cancelled.
    virtual void colour(QWidget* parent, const QString& title, const QColor& initial, std::function<void(std::optional<QColor>)> chosen) = 0;
};

class QtPrompter final : public Prompter {
public:
    void message(QWidget* parent, Icon icon, const QString& title, const QString& text, bool rich,
                 std::function<void()> closed) override;
    void question(QWidget* parent, const QString& title, const QString& text, const QString& accept, const QString& reject,
                  bool rich, Default default_button, std::function<void(bool)> answered) override;
    void update_open_message(const QString& title, const QString& text) override;
    void save_file(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                   std::function<void(const QString&, const QString&)> chosen) override;
    void open_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                   std::function<void(const QString&)> chosen) override;
    void choose(QWidget* anchor, const QStringList& entries, const QString& style_sheet, std::function<void(int)> chosen) override;
    void block_temperature(QWidget* parent, double minimum, double maximum, double value,
                           std::function<void(std::optional<double>)> chosen) override;
    void open_url(const QUrl& url) override;
    void number(QWidget* parent, const QString& title, const QString& label, double value, double minimum, double maximum,
                int decimals, std::function<void(std::optional<double>)> chosen) override;
    void colour(QWidget* parent, const QString& title, const QColor& initial, std::function<void(std::optional<QColor>)> chosen) override;

private:
    QList<QPointer<QMessageBox>> open_boxes_;  // message boxes now showing, oldest first
};

}  // namespace vorin
