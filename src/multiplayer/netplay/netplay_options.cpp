// The "--netplay-" options: taken out of the argument list and applied to a
// copy of the launch record, stored back only when everything checks.
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "multiplayer/netplay/netplay_launch.h"

namespace oxbow {
namespace {

constexpr std::string_view kPrefix = "--netplay-";

enum class Option {
    device, resume, view, checkpoint, bind, peer, seat, session, players, delay, ports,
    relay, rollback, delay_sync,
};

struct OptionSpec {
    std::string_view name;
    Option option;
    bool takes_value;
    std::string_view value;  // how the value is written, for the usage
    std::string_view help;
};

constexpr OptionSpec kOptions[] = {
    {"--netplay-device", Option::device, true, "cable|wireless", "serial device of the match"},
    {"--netplay-resume", Option::resume, true, "FILE", "continue the match saved in a paired file"},
    {"--netplay-view", Option::view, true, "MODE", "the local player's view: native, 16:9, 21:9, 32:9, adaptive"},
    {"--netplay-checkpoint", Option::checkpoint, true, "FILE",
     "paired file of the match (default: netplay/session-ID.paired in the user folder)"},
    {"--netplay-bind", Option::bind, true, "HOST:PORT", "local address of this seat (starts a match)"},
    {"--netplay-peer", Option::peer, true, "HOST:PORT", "address of the seat to reach (seat 0, or the relay)"},
    {"--netplay-seat", Option::seat, true, "N", "this computer's seat, from 0"},
    {"--netplay-session", Option::session, true, "ID", "match number, the same on every seat"},
    {"--netplay-players", Option::players, true, "N", "number of players, from 2"},
    {"--netplay-delay", Option::delay, true, "N", "input delay in ticks"},
    {"--netplay-ports", Option::ports, true, "P0,P1,...", "console port of each seat"},
    {"--netplay-relay", Option::relay, false, "", "reach the others through the relay server at --netplay-peer"},
    {"--netplay-rollback", Option::rollback, false, "", "predict and roll back (the default for two players)"},
    {"--netplay-delay-sync", Option::delay_sync, false, "", "wait for every input instead of rolling back"},
};

// Digits only, not empty, within 32 bits.
bool parse_u32(std::string_view text, std::uint32_t* out) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

std::uint32_t decimal_value(const std::string& option, const std::string& text) {
    std::uint32_t value = 0;
    if (!parse_u32(text, &value)) throw std::invalid_argument("invalid value for " + option);
    return value;
}

// One to four decimals separated by single commas; returns how many.
std::size_t parse_ports(const std::string& option, std::string_view text, std::array<std::uint32_t, 4>& ports) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view element = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        std::uint32_t value = 0;
        if (count == ports.size() || !parse_u32(element, &value))
            throw std::invalid_argument("invalid value for " + option);
        ports[count++] = value;
        if (comma == std::string_view::npos) return count;
        start = comma + 1;
    }
}

}  // namespace

std::vector<GbaNetplayOptionUsage> gba_netplay_option_usage() {
    std::vector<GbaNetplayOptionUsage> out;
    for (const OptionSpec& s : kOptions) {
        std::string option(s.name);
        if (!s.value.empty()) option += " " + std::string(s.value);
        out.push_back({std::move(option), std::string(s.help)});
    }
    return out;
}

std::vector<std::string> gba_without_netplay_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (i == 0 || std::string_view(arg).substr(0, kPrefix.size()) != kPrefix) {
            kept.push_back(arg);
            continue;
        }
        for (const OptionSpec& s : kOptions)
            if (s.name == arg && s.takes_value) ++i;
    }
    return kept;
}

void parse_gba_netplay_arguments(std::vector<std::string>& arguments, GbaNetplayLaunch& launch) {
    GbaNetplayLaunch copy = launch;
    std::vector<std::string> kept;
    bool bind_given = false, seat_given = false, session_given = false, ports_given = false;
    bool rollback_explicit = false;
    std::size_t port_count = 0;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (i == 0 || std::string_view(arg).substr(0, kPrefix.size()) != kPrefix) {
            kept.push_back(arg);
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kOptions)
            if (s.name == arg) spec = &s;
        const bool last = i + 1 == arguments.size();
        if (!spec) throw std::invalid_argument((last ? "missing value for " : "unknown option ") + arg);
        std::string value;
        if (spec->takes_value) {
            if (last) throw std::invalid_argument("missing value for " + arg);
            value = arguments[++i];
        }
        switch (spec->option) {
        case Option::device:
            if (value == "cable") copy.device = 0;
            else if (value == "wireless") copy.device = 1;
            else throw std::invalid_argument("netplay device must be cable or wireless");
            if ((copy.supported_devices & (1u << copy.device)) == 0)
                throw std::invalid_argument("game does not support the selected serial device");
            break;
        case Option::resume: copy.resume_path = std::filesystem::path(value); break;
        case Option::view:
            copy.view = parse_gba_netplay_view(value);
            validate_gba_netplay_view(copy.view, copy.view_policy);
            copy.view_requested = 1;
            break;
        case Option::checkpoint: copy.checkpoint_path = std::filesystem::path(value); break;
        case Option::bind:
            copy.bind_endpoint = value;
            bind_given = true;
            break;
        case Option::peer: copy.peer_endpoint = value; break;
        case Option::seat:
            copy.seat = decimal_value(arg, value);
            seat_given = true;
            break;
        case Option::session:
            copy.session_id = decimal_value(arg, value);
            session_given = true;
            break;
        case Option::players: copy.players = decimal_value(arg, value); break;
        case Option::delay: copy.input_delay = decimal_value(arg, value); break;
        case Option::ports:
            port_count = parse_ports(arg, value, copy.seat_ports);
            ports_given = true;
            break;
        case Option::relay: copy.relay = 1; break;
        case Option::rollback:
            copy.rollback = 1;
            rollback_explicit = true;
            break;
        case Option::delay_sync:
            copy.rollback = 0;
            rollback_explicit = true;
            break;
        }
        if (spec->option != Option::device && spec->option != Option::resume && spec->option != Option::view &&
            spec->option != Option::checkpoint)
            copy.enabled = 1;
    }

    if (copy.enabled) {
        if (!rollback_explicit) copy.rollback = gba_netplay_default_rollback(copy.players) ? 1 : 0;
        if (!bind_given || !seat_given || !session_given)
            throw std::invalid_argument("direct netplay requires bind, seat and session");
        if (ports_given && port_count != copy.players)
            throw std::invalid_argument("--netplay-ports must name one port per player");
        validate_gba_netplay_launch(copy);
    }
    launch = std::move(copy);
    arguments = std::move(kept);
}

}  // namespace oxbow
