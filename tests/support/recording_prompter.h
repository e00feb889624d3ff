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
    void message(QWidget*, Icon, const QString& title, const QString& text, bool, std::function<void()> closed) override
    {
        messages << title + "|" + text;
        if (closed) closed();
    }
    QList<bool> question_answers;  // answered in order; No when none is left
    std::optional<double> block_answer;
    std::function<void()> on_block_prompt;
    QStringList opened;
    QStringList question_defaults;  // "title|accept" or "title|reject", one per question
    QStringList updates;            // "title|text" of every update of an open box
    // Every answer is given at once, inside the call, as a person quick as a test would.
    void question(QWidget*, const QString& title, const QString& text, const QString&, const QString&, bool,
                  Default default_button, std::function<void(bool)> answered) override
    {
        messages << title + "|" + text;
        question_defaults << title + (default_button == Default::Accept ? "|accept" : "|reject");
        answered(question_answers.isEmpty() ? false : question_answers.takeFirst());
    }
    void block_temperature(QWidget*, double minimum, double maximum, double value, std::function<void(std::optional<double>)> chosen) override
    {
        messages << QStringLiteral("Set Experiment Temperature|%1..%2 at %3").arg(minimum).arg(maximum).arg(value);
        if (on_block_prompt) on_block_prompt();  // what happens while the prompt is open
        chosen(block_answer);
    }
    void open_url(const QUrl& url) override { opened << url.toString(); }
    void update_open_message(const QString& title, const QString& text) override { updates << title + "|" + text; }
    QStringList proposed_paths;  // where each save and open dialog started
    void save_file(QWidget*, const QString& title, const QString& proposed, const QString&,
                   std::function<void(const QString&, const QString&)> chosen) override
    {
        messages << "save|" + title;
        proposed_paths << proposed;
        const QString filter = save_filters.isEmpty() ? QString() : save_filters.takeFirst();
        chosen(save_answers.isEmpty() ? QString() : save_answers.takeFirst(), filter);
    }
    void open_file(QWidget*, const QString& title, const QString& folder, const QString&, std::function<void(const QString&)> chosen) override
    {
        messages << "open|" + title;
        proposed_paths << folder;
        chosen(open_answers.isEmpty() ? QString() : open_answers.takeFirst());
    }
    void choose(QWidget*, const QStringList& entries, const QString&, std::function<void(int)> chosen) override
    {
        chosen_from = entries;
        chosen(choice);
    }
    std::optional<double> number_answer;
    std::optional<QColor> colour_answer;
    void number(QWidget*, const QString& title, const QString& label, double, double, double, int,
                std::function<void(std::optional<double>)> chosen) override
    {
        messages << title + "|" + label;
        chosen(number_answer);
    }
    void colour(QWidget*, const QString& title, const QColor&, std::function<void(std::optional<QColor>)> chosen) override
    {
        messages << "colour|" + title;
        chosen(colour_answer);
    }
    QStringList titled(const QString& title) const { return messages.filter(QRegularExpression("^" + QRegularExpression::escape(title) + "\\|")); }
};

}  // namespace vorin::testing
