/*
 * Presents one shared simulated instrument in two ways: as the single candidate of a Bluetooth
 * search, and as an HTTP handler that looks up a tag's calibration in it.
 */
#include "demo_discovery.h"

namespace vorin {

std::vector<ReaderCandidate> DemoDiscovery::find(Transport transport, const SearchOptions&)
{
    if (transport != Transport::Bluetooth) return {};  // the demo's reader is reached over Bluetooth only
    const QString name = instrument_->with([](SimulatedInstrument& i) { return i.model().device_id; });
    // The candidate carries a factory, so each call of it makes a new reader over the same
    // instrument.
    return {bluetooth_candidate(QStringLiteral("5A:1A:00:00:00:01"), name,
                                [instrument = instrument_] { return std::make_unique<SimulatedReader>(instrument); })};
}

LocalHttpServer::Handler calibration_service(std::shared_ptr<InstrumentHandle> instrument)
{
    return [instrument](const HttpRequest& request) {
        // Text that does not parse becomes a null Json, which fails is_object() below and gets the
        // same 400 as a missing tagId.
        const Json body = parse_outside_json(request.body.constData(), request.body.constData() + request.body.size())
                              .value_or(Json());
        if (request.method != "POST" || !body.is_object() || !body.contains("tagId") || !body["tagId"].is_string())
            return HttpResponse{400, R"({"error":"tagId required"})"};
        const QString tag = QString::fromStdString(body["tagId"].get<std::string>());
        const Json record = instrument->with([&](SimulatedInstrument& i) { return i.calibration_of_tag(tag); });
        if (record.is_null()) return HttpResponse{404, R"({"error":"unknown tag"})"};
        return HttpResponse{200, QByteArray::fromStdString(record.dump())};
    };
}

}  // namespace vorin
