// A reader discovery for benchmarks: one simulated reader, found over "Bluetooth LE".
#pragma once

#include <memory>
#include <vector>

#include "device/reader_discovery.h"
#include "device/simulated_reader.h"

namespace vorin {

struct OneReader : ReaderDiscovery {
    std::shared_ptr<InstrumentHandle> instrument;
    std::vector<ReaderCandidate> find(Transport transport, const SearchOptions&) override
    {
        // Without an instrument the search finds nothing, and neither does a search over another
        // transport.
        if (!instrument || transport != Transport::Bluetooth) return {};
        // The factory holds its own shared pointer: the instrument stays alive as long as the
        // candidate does, and each call makes a new reader on that same instrument.
        return {bluetooth_candidate(QStringLiteral("5A:1A:00:00:00:01"), QStringLiteral("SIM"), [i = instrument] {
            auto r = std::make_unique<SimulatedReader>(i);
            r->set_diagnostic_sink([](const QString&) {});
            return r;
        })};
    }
    std::unique_ptr<ReaderLink> open_port(const QString&) override { return nullptr; }
};

}  // namespace vorin
