// What kind of thing happened, and where a report of it shows besides the event log.
#pragma once

namespace vorin {

enum class EventKind { Status, Device, Error, Connection, Calibration, User };

enum class Reach { Log, StatusBar };

}  // namespace vorin
