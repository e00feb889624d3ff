// A titled group of sidebar widgets under a clickable header with an arrow and a count badge.
// The owner sets the count; the section keeps no list of its own beyond its layout.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace vorin {

class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    explicit CollapsibleSection(const QString& title = QStringLiteral("Section"), QWidget* parent = nullptr);

    void set_collapsed(bool collapsed);
    void toggle_collapsed() { set_collapsed(!collapsed_); }
    bool is_collapsed() const { return collapsed_; }
    void set_title(const QString& title) { title_label->setText(title); }
    void set_count(int count);
    void add_widget(QWidget* widget);
    void remove_widget(QWidget* widget);
    void clear_widgets();
    // Takes every widget out of the layout; they stay children of the section (hidden by the
    // owner or added again).
    void take_widgets();
    bool holds(const QWidget* widget) const { return widget->parentWidget() == content_widget; }
    int widget_count() const { return content_layout->count(); }
    QString count_text() const { return count_label->text(); }

signals:
    void collapsed_changed(bool collapsed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void style_count(const QString& fill);
    bool collapsed_ = false;
    QFrame* header_frame;
    QLabel* arrow_label;
    QLabel* title_label;
    QLabel* count_label;
    QWidget* content_widget;
    QVBoxLayout* content_layout;
};

}  // namespace vorin
