// Diagnostics of the program go to standard output, one line each.
#pragma once

#include <functional>

#include <QString>

namespace vorin {

using DiagnosticSink = std::function<void(const QString&)>;
void print_diagnostic(const QString& text);

}  // namespace vorin
