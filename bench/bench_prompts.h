// A prompter that answers every question with "no" and shows nothing, for benchmarks.
#pragma once

#include "widgets/prompter.h"

namespace vorin {

struct NoPrompts : Prompter {
    void message(QWidget*, Icon, const QString&, const QString&, bool) override {}
    bool question(QWidget*, const QString&, const QString&, const QString&, const QString&, bool, Default) override
    {
        return false;
    }
    void update_open_message(const QString&, const QString&) override {}
    QString save_file(QWidget*, const QString&, const QString&, const QString&, QString* = nullptr) override { return {}; }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int choose(QWidget*, const QStringList&, const QString&) override { return -1; }
    std::optional<double> block_temperature(QWidget*, double, double, double) override { return std::nullopt; }
    void open_url(const QUrl&) override {}
};

}  // namespace vorin
