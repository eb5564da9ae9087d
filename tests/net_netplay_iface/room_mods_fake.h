// A fake mod runtime, a fake lobby room and a fake mod transfer, for the
// room mods' tests: each records what the module asked and answers as its
// fields say.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "net/netplay_iface/room_mods.h"

namespace mods_test {

struct FakeMods {
    std::vector<KNetLobbyModPkg> plan, offers;
    std::string mod_set = "(none)\n";
    int mod_set_answer = -2;  // -2: the text's length
    int check_answer = 0, apply_answer = 0;
    std::string apply_reason;
    std::vector<std::string> checked, applied, allowed;
    // id → installed version and display name
    std::map<std::string, std::pair<std::string, std::string>> installed;
    std::string unapproved, exempt;
    std::map<std::string, std::string> offer_files;
};
extern FakeMods g_mods;

struct FakeRoom {
    int in_lobby = 0, is_host = 0, spectator = 0, local_ready = 0;
    KNetLobbyMatchCaps caps{};
    std::vector<int> ready_sent;
    int caps_pushed = 0;
    KNetLobbyMatchCaps pushed{};
};
extern FakeRoom g_room;

struct FakeTransfer {
    std::string in_flight, host_id = "host-1";
    std::vector<int> answers;  // next answers of mod_request, then 0
    std::vector<std::string> requested;
    int progress = 40;
};
extern FakeTransfer g_xfer;

// Fresh fakes; with_mods 0 configures the module with no mod table.
// Every entry of the table is set unless listed in `without`.
RovezoLauncherCNetplayCallbacks* reset(bool with_mods, const std::vector<std::string>& without = {});
// The pump as the front end runs it, n times.
void pump(RovezoLauncherCNetplayCallbacks* t, int n = 1);
KNetLobbyModPkg pkg(const char* id, const char* ver, const char* name = "", const char* files = "");
// An online room seen by a guest with the given plan and mod set.
void guest_in_room(const std::vector<KNetLobbyModPkg>& plan, const char* mod_set);

}  // namespace mods_test
