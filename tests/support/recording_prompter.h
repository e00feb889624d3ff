// A prompter that records every question and message instead of asking, and answers from
// lists the test fills.
#pragma once

#include <functional>
#include <optional>

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "widgets/prompter.h"

namespace vorin::testing {

struct RecordingPrompter : Prompter {
    QStringList messages;  // "title|text"
    QStringList save_answers, open_answers;
    QStringList save_filters;  // the filter "chosen" with each save answer, when listed
    int choice = -1;
    QStringList chosen_from;
    void message(QWidget*, Icon, const QString& title, const QString& text, bool) override { messages << title + "|" + text; }
    QList<bool> question_answers;  // answered in order; No when none is left
    std::optional<double> block_answer;
    std::function<void()> on_block_prompt;
    QStringList opened;
    QStringList question_defaults;  // "title|accept" or "title|reject", one per question
    QStringList updates;            // "title|text" of every update of an open box
    bool question(QWidget*, const QString& title, const QString& text, const QString&, const QString&, bool,
                  Default default_button) override
    {
        messages << title + "|" + text;
        question_defaults << title + (default_button == Default::Accept ? "|accept" : "|reject");
        return question_answers.isEmpty() ? false : question_answers.takeFirst();
    }
    std::optional<double> block_temperature(QWidget*, double minimum, double maximum, double value) override
    {
        messages << QStringLiteral("Set Experiment Temperature|%1..%2 at %3").arg(minimum).arg(maximum).arg(value);
        if (on_block_prompt) on_block_prompt();  // what happens while the prompt is open
        return block_answer;
    }
    void open_url(const QUrl& url) override { opened << url.toString(); }
    void update_open_message(const QString& title, const QString& text) override { updates << title + "|" + text; }
    QStringList proposed_paths;  // where each save and open dialog started
    QString save_file(QWidget*, const QString& title, const QString& proposed, const QString&, QString* selected_filter = nullptr) override
    {
        messages << "save|" + title;
        proposed_paths << proposed;
        if (selected_filter && !save_filters.isEmpty()) *selected_filter = save_filters.takeFirst();
        return save_answers.isEmpty() ? QString() : save_answers.takeFirst();
    }
    QString open_file(QWidget*, const QString& title, const QString& folder, const QString&) override
    {
        messages << "open|" + title;
        proposed_paths << folder;
        return open_answers.isEmpty() ? QString() : open_answers.takeFirst();
    }
    int choose(QWidget*, const QStringList& entries, const QString&) override
    {
        chosen_from = entries;
        return choice;
    }
    std::optional<double> number_answer;
    std::optional<QColor> colour_answer;
    std::optional<double> number(QWidget*, const QString& title, const QString& label, double, double, double, int) override
    {
        messages << title + "|" + label;
        return number_answer;
    }
    std::optional<QColor> colour(QWidget*, const QString& title, const QColor&) override
    {
        messages << "colour|" + title;
        return colour_answer;
    }
    QStringList titled(const QString& title) const { return messages.filter(QRegularExpression("^" + QRegularExpression::escape(title) + "\\|")); }
};

}  // namespace vorin::testing
