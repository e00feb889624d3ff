// Collects a link's diagnostics from whichever thread prints them.
#pragma once

#include <mutex>

#include <QStringList>

#include "common/diagnostics.h"

// The function from sink() appends each text under the mutex, and readers work on a copy taken
// under the same lock.
struct DiagnosticsCollector {
    mutable std::mutex mutex;
    QStringList lines;
    // The returned function holds a bare this, so the collector must outlive it.
    vorin::DiagnosticSink sink()
    {
        return [this](const QString& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines << text;
        };
    }
    QStringList all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    int count_starting(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : all()) n += l.startsWith(prefix);
        return n;
    }
};
