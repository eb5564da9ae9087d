#include "gba/gpio/gba_rtc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace gba {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint8_t kStatusPowerLost = 0x80;
constexpr char kClockTag[] = "SIIRTC_V";
constexpr std::size_t kClockTagLength = 8;

// Sums that cannot overflow into undefined behaviour, whatever base a
// caller hands the emulated clock.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::int64_t GbaRtc::steady_seconds_now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<std::int64_t>(ns / 1000000000);
}

namespace {

GbaRtc::Civil host_local_civil() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    GbaRtc::Civil c;
    c.year = parts.tm_year + 1900;
    c.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
    c.day = static_cast<std::uint8_t>(parts.tm_mday);
    c.weekday = static_cast<std::uint8_t>(parts.tm_wday);
    c.hour = static_cast<std::uint8_t>(parts.tm_hour);
    c.minute = static_cast<std::uint8_t>(parts.tm_min);
    c.second = static_cast<std::uint8_t>(std::min(parts.tm_sec, 59));  // leap second
    return c;
}

std::uint8_t to_bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
unsigned from_bcd(std::uint8_t b) { return (b >> 4) * 10u + (b & 0x0Fu); }

std::uint8_t reverse_bits(std::uint8_t v) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>((r << 1) | ((v >> i) & 1));
    return r;
}

}  // namespace

GbaRtc::GbaRtc() {
    if (const char* epoch = std::getenv("ROVEZO_RTC_EPOCH")) {
        char* end = nullptr;
        const long long value = std::strtoll(epoch, &end, 10);
        if (end != epoch && value >= kMinSeconds && value <= kMaxSeconds) {
            epoch_given = true;
            epoch_seconds = value;
        } else {
            std::fprintf(stderr, "[gba:bus] ROVEZO_RTC_EPOCH=\"%s\" is not a time of years 1-9999; ignored\n", epoch);
        }
    }
    trace = std::getenv("ROVEZO_TRACE_RTC") != nullptr;
}

void GbaRtc::configure(const std::uint8_t* rom, std::size_t size) {
    enabled = false;
    if (std::getenv("ROVEZO_RTC_OFF") != nullptr || rom == nullptr || size < kClockTagLength) return;
    const std::uint8_t* end = rom + size;
    if (std::search(rom, end, kClockTag, kClockTag + kClockTagLength) == end) return;
    enabled = true;
    if (clock_started) return;
    seed_boot_time();
}

void GbaRtc::seed_boot_time() {
    base_seconds = epoch_given ? epoch_seconds : linear_seconds(host_local_civil());
    status = static_cast<std::uint8_t>(status & ~kStatusPowerLost);
    offset_seconds = 0;
    clock_started = true;
    start_steady_seconds = steady_seconds_now();
}

bool GbaRtc::set_emulated_clock(std::int64_t base, std::uint64_t cycles) {
    const std::uint64_t whole = cycles >> kCyclesPerSecondShift;
    if (base < kMinSeconds || base > kMaxSeconds || whole > static_cast<std::uint64_t>(kMaxSeconds - base))
        return false;
    emulated_clock = true;
    emulated_cycles = cycles;
    base_seconds = base;
    clock_started = true;
    offset_seconds = 0;
    return true;
}

std::int64_t GbaRtc::source_seconds() const {
    if (emulated_clock) {
        return wrap_add(base_seconds, static_cast<std::int64_t>(emulated_cycles >> kCyclesPerSecondShift));
    }
    if (!clock_started) return epoch_given ? epoch_seconds : linear_seconds(host_local_civil());
    if (epoch_given) return base_seconds;  // a fixed start does not advance
    return wrap_add(base_seconds, steady_seconds_now() - start_steady_seconds);
}

std::int64_t GbaRtc::unfolded_seconds() const {
    return wrap_add(pinned ? pinned_seconds : source_seconds(), offset_seconds);
}

std::int64_t GbaRtc::current_seconds() const {
    std::int64_t t = unfolded_seconds();
    // The chip counts two digits of year: past 9999 (or before year 1) it
    // shows what 400 years earlier (later) shows, weekday included, and the
    // time stays one a state can hold.
    constexpr std::int64_t k400Years = 146097LL * kSecondsPerDay;
    if (t > kMaxSeconds) t -= ((t - kMaxSeconds - 1) / k400Years + 1) * k400Years;
    if (t < kMinSeconds) t += ((kMinSeconds - t - 1) / k400Years + 1) * k400Years;
    return t;
}

GbaRtc::Civil GbaRtc::now() const { return civil_from_seconds(current_seconds()); }

GbaRtc::Civil GbaRtc::host_now() const {
    return epoch_given ? civil_from_seconds(epoch_seconds) : host_local_civil();
}

std::int64_t GbaRtc::linear_seconds(const Civil& c) {
    const std::int64_t days = days_from_civil(c.year, c.month, c.day);
    return days * kSecondsPerDay + std::int64_t{c.hour} * 3600 + std::int64_t{c.minute} * 60 + c.second;
}

GbaRtc::Civil GbaRtc::civil_from_seconds(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    const std::int64_t rest = seconds - days * kSecondsPerDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    Civil c;
    c.year = static_cast<std::int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    c.month = static_cast<std::uint8_t>(month);
    c.day = static_cast<std::uint8_t>(doy - (153 * mp + 2) / 5 + 1);
    c.weekday = static_cast<std::uint8_t>(((days + 4) % 7 + 7) % 7);
    c.hour = static_cast<std::uint8_t>(rest / 3600);
    c.minute = static_cast<std::uint8_t>(rest / 60 % 60);
    c.second = static_cast<std::uint8_t>(rest % 60);
    return c;
}

void GbaRtc::set_offset_from(const Civil& c) {
    offset_seconds = linear_seconds(c) - source_seconds();
    if (trace) {
        std::fprintf(stderr, "rtc: clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n", c.year,
                     unsigned{c.month}, unsigned{c.day}, unsigned{c.hour}, unsigned{c.minute},
                     unsigned{c.second}, static_cast<long long>(offset_seconds));
    }
}

void GbaRtc::reset_clock() {
    status = 0;
    offset_seconds = 0;
}

// ---- serial protocol -------------------------------------------------------

void GbaRtc::gpio_write(std::uint8_t pins) {
    const bool sck = (pins & 1) != 0;
    const bool sio = (pins & 2) != 0;
    const bool cs = (pins & 4) != 0;
    const bool rising = !sck_level && sck;
    if (cs_level) {
        if (!cs) {
            transfer_state = kIdle;  // a cut-off transfer is dropped
        } else if (rising) {
            clock_bit(sio ? 1 : 0);
        }
    } else if (cs) {
        transfer_state = kCommand;
        command_shift = 0;
        bit_index = 0;
        if (rising) clock_bit(sio ? 1 : 0);
    }
    sck_level = sck;
    cs_level = cs;
}

int GbaRtc::gpio_drive(int pin) const { return pin == 1 ? output_bit : -1; }

std::uint8_t GbaRtc::bit_pos() const {
    return lsb_first ? bit_index : static_cast<std::uint8_t>(7 - bit_index);
}

void GbaRtc::advance_byte() {
    if (bit_index == 7) {
        bit_index = 0;
        ++byte_index;
    } else {
        ++bit_index;
    }
}

void GbaRtc::clock_bit(std::uint8_t bit) {
    switch (transfer_state) {
    case kCommand:
        command_shift = static_cast<std::uint8_t>((command_shift << 1) | (bit & 1));
        if (++bit_index == 8) decode_command();
        break;
    case kRead:
        if (byte_index >= byte_count || byte_index >= sizeof buffer) break;
        output_bit = static_cast<std::uint8_t>((buffer[byte_index] >> bit_pos()) & 1);
        advance_byte();
        break;
    case kWrite: {
        if (byte_index >= byte_count || byte_index >= sizeof buffer) break;
        const auto mask = static_cast<std::uint8_t>(1u << bit_pos());
        buffer[byte_index] = static_cast<std::uint8_t>((bit & 1) ? (buffer[byte_index] | mask) : (buffer[byte_index] & ~mask));
        advance_byte();
        if (byte_index == byte_count) commit_write();
        break;
    }
    default:
        break;
    }
}

void GbaRtc::decode_command() {
    std::uint8_t c = command_shift;
    const bool as_received = (c >> 4) == 0x6;
    if (as_received) {
        lsb_first = true;
    } else {
        c = reverse_bits(c);
        lsb_first = false;
    }
    register_index = static_cast<std::uint8_t>((c >> 1) & 7);
    const bool reading = (c & 1) != 0;
    std::memset(buffer, 0, sizeof buffer);
    bit_index = 0;
    byte_index = 0;
    switch (register_index) {
    case 1: byte_count = 1; break;
    case 2: byte_count = 7; break;
    case 3: byte_count = 3; break;
    default: byte_count = 0; break;
    }
    if (register_index == 0) reset_clock();
    if (reading) {
        if (register_index == 2) load_datetime();
        else if (register_index == 3) load_time();
        else if (register_index == 1) buffer[0] = status;
        transfer_state = kRead;
    } else {
        transfer_state = kWrite;
    }
    if (trace) {
        std::fprintf(stderr, "rtc: cmd reg=%u %s len=%zu %s\n", unsigned{register_index}, reading ? "read" : "write",
                     static_cast<std::size_t>(byte_count), as_received ? "msb" : "lsb");
    }
}

namespace {

std::uint8_t encode_hour(unsigned hour, bool twenty_four) {
    if (twenty_four) return to_bcd(hour);
    const unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
    return static_cast<std::uint8_t>(to_bcd(h12) | (hour >= 12 ? 0x80 : 0));
}

std::uint8_t decode_hour(std::uint8_t b, bool twenty_four) {
    const unsigned h = ((b >> 4) & 3u) * 10 + (b & 0x0Fu);
    if (twenty_four) return static_cast<std::uint8_t>(std::min(h, 23u));
    return static_cast<std::uint8_t>(h % 12 + ((b & 0x80) ? 12 : 0));
}

std::uint8_t decode_sexagesimal(std::uint8_t b) { return static_cast<std::uint8_t>(std::min(from_bcd(b), 59u)); }

}  // namespace

void GbaRtc::load_datetime() {
    const Civil c = civil_from_seconds(current_seconds());
    int year = c.year % 100;
    if (year < 0) year += 100;
    const bool h24 = (status & kStatus24Hour) != 0;
    buffer[0] = to_bcd(static_cast<unsigned>(year));
    buffer[1] = to_bcd(c.month);
    buffer[2] = to_bcd(c.day);
    buffer[3] = static_cast<std::uint8_t>(c.weekday & 7);
    buffer[4] = encode_hour(c.hour, h24);
    buffer[5] = to_bcd(c.minute);
    buffer[6] = to_bcd(c.second);
}

void GbaRtc::load_time() {
    std::int64_t t = current_seconds() % kSecondsPerDay;
    if (t < 0) t += kSecondsPerDay;
    const bool h24 = (status & kStatus24Hour) != 0;
    buffer[0] = encode_hour(static_cast<unsigned>(t / 3600), h24);
    buffer[1] = to_bcd(static_cast<unsigned>(t / 60 % 60));
    buffer[2] = to_bcd(static_cast<unsigned>(t % 60));
}

void GbaRtc::commit_write() {
    const bool h24 = (status & kStatus24Hour) != 0;
    switch (register_index) {
    case 1:
        status = buffer[0];
        break;
    case 2: {
        Civil c;
        c.year = 2000 + static_cast<std::int32_t>(from_bcd(buffer[0]));
        c.month = static_cast<std::uint8_t>(std::clamp(from_bcd(buffer[1]), 1u, 12u));
        c.day = static_cast<std::uint8_t>(std::clamp(from_bcd(buffer[2]), 1u, 31u));
        c.hour = decode_hour(buffer[4], h24);
        c.minute = decode_sexagesimal(buffer[5]);
        c.second = decode_sexagesimal(buffer[6]);
        set_offset_from(c);
        break;
    }
    case 3: {
        Civil c = civil_from_seconds(current_seconds());
        c.hour = decode_hour(buffer[0], h24);
        c.minute = decode_sexagesimal(buffer[1]);
        c.second = decode_sexagesimal(buffer[2]);
        set_offset_from(c);
        break;
    }
    default:
        break;
    }
}

}  // namespace gba
