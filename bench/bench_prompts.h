// A prompter that answers every question with "no" and shows nothing, for benchmarks.
#pragma once

#include "widgets/prompter.h"

namespace vorin {

// Callbacks run before the method returns, so the calling code goes on at once without an event
// loop. Apart from `closed`, they are called unchecked and must hold a function, since an empty
// std::function throws when called.
struct NoPrompts : Prompter {
    void message(QWidget*, Icon, const QString&, const QString&, bool, std::function<void()> closed) override
    {
        if (closed) closed();
    }
    void question(QWidget*, const QString&, const QString&, const QString&, const QString&, bool, Default,
                  std::function<void(bool)> answered) override
    {
        answered(false);
    }
    void update_open_message(const QString&, const QString&) override {}
    void save_file(QWidget*, const QString&, const QString&, const QString&, std::function<void(const QString&, const QString&)> chosen) override
    {
        chosen({}, {});
    }
    void open_file(QWidget*, const QString&, const QString&, const QString&, std::function<void(const QString&)> chosen) override
    {
        chosen({});
    }
    // No list entry has the index -1, so this answer cannot be taken for a choice, as 0 would be.
    void choose(QWidget*, const QStringList&, const QString&, std::function<void(int)> chosen) override { chosen(-1); }
    void block_temperature(QWidget*, double, double, double, std::function<void(std::optional<double>)> chosen) override
    {
        // An empty optional keeps "no answer" apart from a real temperature such as 0.0.
        chosen(std::nullopt);
    }
    void open_url(const QUrl&) override {}
    void number(QWidget*, const QString&, const QString&, double, double, double, int, std::function<void(std::optional<double>)> chosen) override
    {
        chosen(std::nullopt);
    }
    void colour(QWidget*, const QString&, const QColor&, std::function<void(std::optional<QColor>)> chosen) override
    {
        chosen(std::nullopt);
    }
};

}  // namespace vorin
