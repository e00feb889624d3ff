// The demo's stand-ins for the world outside: one simulated reader found over "Bluetooth LE",
// and a calibration service on 127.0.0.1 that knows the simulated tags.
#pragma once

#include "app/services.h"
#include "device/simulated_reader.h"
#include "support/local_http_server.h"

namespace vorin {

class DemoDiscovery final : public ReaderDiscovery {
public:
    explicit DemoDiscovery(std::shared_ptr<InstrumentHandle> instrument) : instrument_(std::move(instrument)) {}
    std::vector<ReaderCandidate> find(Transport transport, const SearchOptions& options) override;
    std::unique_ptr<ReaderLink> open_port(const QString&) override { return nullptr; }

private:
    std::shared_ptr<InstrumentHandle> instrument_;
};

// Answers POST {"tagId": …} with the simulated tag's calibration, or 404 for unknown tags.
LocalHttpServer::Handler calibration_service(std::shared_ptr<InstrumentHandle> instrument);

}  // namespace vorin
