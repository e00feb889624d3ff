// The answers of vorin-analyse over a saved run, read once (twice with a reference: its trace
// first, then every channel against it), in the memory of a block of rows and the reference.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "common/outcome.h"

namespace vorin::analysis {

struct AnswerOptions {
    QString from_text, to_text;    // stats: the span's bounds as typed (empty: the run's ends)
    QString reference;             // a channel's key or label: values become ΔT to it
    double rate_threshold = 0.02;  // onset: K/min
    double window = 60;            // onset: s
};

struct Answer {
    enum class Failure { None, Arguments, Input };
    Failure failure = Failure::None;
    QString message;  // why, for a failure; what was put right or left out, otherwise
    std::string csv;  // the table
};

Answer span_statistics(const QString& path, const AnswerOptions& options);
Answer onsets(const QString& path, const AnswerOptions& options);

}  // namespace vorin::analysis
