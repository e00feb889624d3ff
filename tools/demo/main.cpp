// The real main window against a simulated 24-well reader with two block references and a
// Peltier block, and a calibration service on 127.0.0.1 that knows its tags. It uses a cache
// folder of its own, so nothing of the user's calibration cache is touched.
#include "common/memory.h"
#include <QApplication>
#include <QTemporaryDir>

#include "app/main_window.h"
#include "demo_discovery.h"

int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VORIN Telemetry Demo"));
    auto instrument = std::make_shared<vorin::InstrumentHandle>(vorin::SimulatedModel::vorin24_photodiode());
    vorin::LocalHttpServer calibrations(vorin::calibration_service(instrument));
    if (!calibrations.start()) {
        qCritical("Could not start the demo calibration service on 127.0.0.1: %s", qPrintable(calibrations.errorString()));
        return 1;
    }
    QTemporaryDir cache;
    vorin::Services services;
    services.discovery = std::make_shared<vorin::DemoDiscovery>(instrument);
    services.calibration_url = calibrations.url(QStringLiteral("/getThermometerCalibration"));
    services.calibration_cache_file = cache.filePath(QStringLiteral("calibration_cache.csv"));
    vorin::MainWindow window(services);
    window.setWindowTitle(window.windowTitle() + QStringLiteral(" — Demo (simulated reader)"));
    window.show();
    return QApplication::exec();
}
