// A channel's state as the run knows it (the sidebar shows it; saves and tests read it).
#pragma once

namespace vorin {

enum class ChannelStatus { NotCalibrated, Calibrating, Calibrated, Active, Unresponsive };

// The LED level a well starts with (0–100).
inline constexpr int DEFAULT_LED_LEVEL = 20;

}  // namespace vorin
