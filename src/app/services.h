// What lies outside the main window: the clock and the timers, reader discovery, modal prompts, the web
// addresses and the calibration cache file. Default-constructed, these are the real ones;
// tests and the demo replace what they need.
#pragma once

#include <memory>

#include <QStandardPaths>
#include <QUrl>

#include "publishing/mqtt_client.h"
#include "widgets/prompter.h"
#include "channels/calibration_cache.h"
#include "common/clock.h"
#include "common/constants.h"
#include "common/scheduler.h"
#include "common/version.h"
#include "device/reader_discovery.h"

namespace vorin {

// Timer intervals a test may shorten; the program itself always uses the constants.
struct Timing {
    int config_request_retry_ms = CONFIG_REQUEST_RETRY;
    int state_resend_delay_ms = STATE_RESEND_DELAY;
    int calibration_http_timeout_ms = 5000;
    double ble_scan_seconds = BLE_SCAN_TIMEOUT;
    int reconnect_delay_ms = RECONNECT_DELAY;
    int reconnect_retry_interval_ms = RECONNECT_RETRY_INTERVAL;
    int update_check_delay_ms = 3000;
    int update_check_timeout_ms = 5000;
    int block_prompt_delay_ms = 200;
};

// A web address: the environment variable `variable` when set (a lab's own mirror, tests),
// otherwise the built-in one.
inline QUrl web_address(const char* variable, const char* built_in)
{
    const QString configured = qEnvironmentVariable(variable);
    return QUrl(configured.isEmpty() ? QString::fromLatin1(built_in) : configured);
}

// The user's data folder's "VorinTelemetry/recovery" folder (~/.local/share/… on Linux).
inline QString default_recovery_folder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/VorinTelemetry/recovery");
}

// Where earlier versions kept journals (the application's own data folder, named with a
// space); journals found there are moved to the default folder above.
inline QString legacy_recovery_folder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/recovery");
}

struct Services {
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<ReaderDiscovery> discovery = std::make_shared<SystemReaderDiscovery>();
    std::shared_ptr<Prompter> prompter = std::make_shared<QtPrompter>();
    QUrl calibration_url = web_address("VORIN_CALIBRATION_URL", CALIBRATION_API_URL);
    QUrl update_check_url = web_address("VORIN_UPDATE_URL", UPDATE_CHECK_URL);
    QUrl download_page_url = web_address("VORIN_DOWNLOAD_URL", DOWNLOAD_PAGE_URL);
    // Set by --port: the one serial port to use, at start and on every reconnect, instead of
    // searching Bluetooth LE and the USB ports.
    std::optional<QString> fixed_port;
    // Set by --mqtt: publish the live run to this broker from the start.
    std::optional<publishing::ClientSettings> publish_to;
    // Set by --watch (and for a window the Watch Remote Reader dialog opens): the window shows
    // a reader that another program publishes on this broker, read-only, and searches for no
    // reader of its own. Without a reader the dialog opens on the broker to choose one.
    struct WatchTarget {
        publishing::ClientSettings broker;
        QString reader;
    };
    std::optional<WatchTarget> watch;
    QString calibration_cache_file = _get_cache_file_path();
    // The settings file for remembered choices; empty: the user's own settings store.
    QString settings_file;
    // Where each live run keeps its journal; empty: no journal.
    QString recovery_folder = default_recovery_folder();
    Timing timing;
};

// Services that stay on this machine, for the demo, the benchmarks and the tests: the
// calibration cache, the journals and the settings under `folder`, the update check aimed at the local
// discard port (nothing answers, no traffic leaves), and the given reader discovery and prompts.
inline Services local_services(const QString& folder, std::shared_ptr<ReaderDiscovery> discovery, std::shared_ptr<Prompter> prompter)
{
    Services s;
    s.discovery = std::move(discovery);
    s.prompter = std::move(prompter);
    s.calibration_cache_file = folder + QStringLiteral("/calibration_cache.csv");
    s.recovery_folder = folder + QStringLiteral("/recovery");
    s.settings_file = folder + QStringLiteral("/settings.ini");
    s.update_check_url = QUrl(QStringLiteral("http://127.0.0.1:9/version.txt"));
    return s;
}

}  // namespace vorin
