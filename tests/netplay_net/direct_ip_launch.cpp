#include "direct_ip_launch.h"

#include <algorithm>

#include "tova_match.h"

namespace netplay_net {

std::vector<std::string> direct_ip_match_options(const KNetLanLobby& room, bool host_side,
                                                 const std::string& own_endpoint, const std::string& other_endpoint) {
    const int host_seat = room.host_seat ? 1 : 0;
    const int seat = host_side ? host_seat : 1 - host_seat;
    // the host plays with the delay START carried, clamped as on the wire
    const int delay = std::clamp(static_cast<int>(room.input_delay), 2, 20);
    return seat_options(2, seat, room.session_id, delay, room.rollback != 0, own_endpoint, other_endpoint);
}

std::vector<std::string> launch_description_options(const RovezoLauncherCNetplayLaunch& l) {
    return seat_options(l.players, l.seat, l.session_id, l.input_delay, l.rollback != 0, l.bind_endpoint,
                        l.peer_endpoint);
}

}  // namespace netplay_net
