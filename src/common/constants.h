// Tuning values, hardware identifiers and identity strings of the program.
// Every other file reads these by name; nothing changes them at run time.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vorin {

// Thermal colour scale
inline constexpr double THERMAL_MIN_TEMP = 20.0;  // °C, blue end
inline constexpr double THERMAL_MAX_TEMP = 30.0;  // °C, red end

// USB serial link
inline constexpr int BAUD_RATE = 921600;
inline constexpr std::string_view PICO_HWID = "VID:PID=2E8A:000A";
inline constexpr std::string_view PICO2_HWID = "VID:PID=2E8A:000F";
inline constexpr std::string_view ESP32S3_HWID = "VID:PID=303A:1001";

struct UsbId {
    unsigned short vendor;
    unsigned short product;
};
// The same three identifiers as numeric pairs, for enumerations that report numbers.
inline constexpr std::array<UsbId, 3> READER_USB_IDS = {{
    {0x2E8A, 0x000A}, {0x2E8A, 0x000F}, {0x303A, 0x1001}}};

// Bluetooth LE link (Nordic UART Service)
inline constexpr std::string_view NUS_SERVICE_UUID = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view NUS_RX_CHAR_UUID = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view NUS_TX_CHAR_UUID = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr double BLE_SCAN_TIMEOUT = 4.0;  // s
inline constexpr int BLE_WRITE_CHUNK = 180;      // bytes

// Data limits
inline constexpr int MAX_DATA_POINTS = 100000;
inline constexpr int DISPLAY_POINT_BUDGET = 4000;
inline constexpr double ZERO_TO_AVERAGE_SECONDS = 10.0;

// Reader kinds
inline constexpr int VORIN_4_CHANNEL_COUNT = 4;
inline constexpr int VORIN_24_CHANNEL_COUNT = 24;

struct ReaderGrid {
    int cols;
    int rows;
};
inline constexpr ReaderGrid READER_MAP_VORIN_4 = {2, 2};
inline constexpr ReaderGrid READER_MAP_VORIN_24 = {6, 4};
// A well's place on a grid of `columns`: its row letter from "A", its column from 1 (well 6
// of six columns is "B1").
inline std::string well_grid_name(int well, int columns)
{
    return std::string(1, char('A' + well / columns)) + std::to_string(well % columns + 1);
}

inline constexpr std::string_view READER_HW_PHOTODIODE = "photodiode";
inline constexpr std::string_view READER_HW_MLX_IR = "mlx_ir";
inline constexpr std::string_view READER_HW_MLX_SMD_IR = "mlx_ir_smd";

// Tag identifiers
inline constexpr std::array<std::string_view, 5> IR_DIRECT_TAG_IDS = {
    "IR_AVG", "IR_RAW", "IR_BDTMP", "IR_SMD_AVG", "IR_SMD_BDTMP"};
inline constexpr std::array<std::string_view, 2> IR_BOARD_TEMP_TAG_IDS = {"IR_BDTMP",
                                                                           "IR_SMD_BDTMP"};

// Channel identifiers
inline constexpr int BLOCK_REF_CHANNEL_BASE = 100;
inline constexpr int MAX_BLOCK_REFERENCES = 100;  // block references are channels 100 to 199
inline constexpr int IR_BOARD_TEMP_CHANNEL_OFFSET = 200;

// What a channel measures, from its id: a well (0 to 99), a block reference (100 to 199), or an
// infrared well's board temperature (200 and up: the well's id plus the offset).
enum class ChannelKind { Well, BlockReference, BoardTemperature, Derived };
// Derived traces (ΔT to a reference, a rate) take the numbers from here on.
inline constexpr int DERIVED_CHANNEL_BASE = 1000;
constexpr ChannelKind kind_of_channel(int channel_id)
{
    if (channel_id >= DERIVED_CHANNEL_BASE) return ChannelKind::Derived;
    if (channel_id >= IR_BOARD_TEMP_CHANNEL_OFFSET) return ChannelKind::BoardTemperature;
    return channel_id >= BLOCK_REF_CHANNEL_BASE ? ChannelKind::BlockReference : ChannelKind::Well;
}
constexpr bool is_well(int channel_id) { return kind_of_channel(channel_id) == ChannelKind::Well; }
inline constexpr std::array<std::string_view, 5> BLOCK_REF_COLORS = {
    "#757575", "#9966CC", "#5599AA", "#AA8855", "#66AA88"};

// Time values: *_MS and intervals start timers (ms); the others are seconds.
inline constexpr int PLOT_UPDATE_INTERVAL = 100;
inline constexpr int UNRESPONSIVE_CHECK_INTERVAL = 1000;
inline constexpr double UNRESPONSIVE_THRESHOLD = 5.0;
inline constexpr double CHANNEL_INACTIVE_THRESHOLD = 5.0;
inline constexpr double CALIBRATION_TIMEOUT = 10.0;
inline constexpr int BLINK_DURATION_MS = 500;
inline constexpr int STATE_RESEND_DELAY = 100;
inline constexpr int CONFIG_REQUEST_RETRY = 1500;
inline constexpr int MAX_CONFIG_REQUESTS = 8;
inline constexpr int RECONNECT_DELAY = 2000;
inline constexpr int RECONNECT_RETRY_INTERVAL = 5000;
inline constexpr int MAX_RECONNECT_ATTEMPTS = 60;
inline constexpr double RECONNECT_DATA_TIMEOUT = 6.0;
inline constexpr double CONNECT_GRACE_PERIOD = 12.0;

// Firmware update
inline constexpr int OTA_CHUNK_BYTES = 2048;
inline constexpr int OTA_ACK_TIMEOUT_MS = 8000;

// Membership test on exact strings.
template <std::size_t N>
constexpr bool contains_tag(const std::array<std::string_view, N>& set, std::string_view tag)
{
    for (std::string_view s : set)
        if (s == tag) return true;
    return false;
}

}  // namespace vorin
