// The room mods wired to the real lobby client as the online glue wires
// them: the lobby client's own functions fill the seam, and the offer a
// guest sends with its ready flag is the module's.
#include <gtest/gtest.h>

#include <string>

#include "net/lobby/knet_lobby.h"
extern "C" {
#include "net/lobby/lobby_internal.h"
}
#include "room_mods_fake.h"

using namespace mods_test;

namespace {

TEST(RoomModsLobby, TheLobbyClientCarriesTheOffer) {
    reset(true);
    g_mods.offers = {pkg("core", "1.2"), pkg("core", "9")};
    g_mods.offer_files = {{"core", "a.pak"}};
    const RovezoRoomModsLobby lobby = {knet_lobby_mod_request, knet_lobby_mod_in_flight, knet_lobby_mod_progress,
                                       knet_lobby_host_player_id, knet_lobby_set_mod_offer_supplier};
    rovezo_room_mods_set_lobby(&lobby);
    char offer[2100];
    ASSERT_GT(lobby_mod_offer_json(offer, sizeof offer), 0);
    EXPECT_EQ(std::string(offer), ",\"mod_offer\":{\"pkgs\":[{\"id\":\"core\",\"ver\":\"1.2\",\"n\":\"\",\"f\":\"\","
                                  "\"nf\":\"a.pak\"}]}");
    // outside a room the lobby client names no host: nothing downloads
    guest_in_room({pkg("core", "1.2")}, "");
    EXPECT_EQ(nph_mods_can_download(), 0);
    EXPECT_EQ(nph_mods_download_one(0), -1);
    rovezo_room_mods_set_lobby(nullptr);
    knet_lobby_set_mod_offer_supplier(nullptr, nullptr);
}

}  // namespace
