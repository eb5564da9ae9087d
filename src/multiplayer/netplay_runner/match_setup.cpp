// The runner's start-up pieces that need no window: paths, identity, the
// session and its consoles.
#include "multiplayer/netplay_runner/match_setup.h"

#include <array>
#include <stdexcept>

#include "gba/cart/gba_bios.h"
#include "gba/cart/sha1.h"
#include "multiplayer/netplay/paired_checkpoint.h"

namespace oxbow {

namespace fs = std::filesystem;

fs::path gba_netplay_checkpoint_path(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) {
    // Absolute, so a bare file name still has a folder to create.
    if (!launch.checkpoint_path.empty()) return fs::absolute(launch.checkpoint_path);
    return fs::absolute(gba_default_checkpoint_path(boot.base_dir / "netplay", launch.session_id, launch.seat));
}

std::string gba_netplay_match_identity(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot,
                                       const std::string& bios_sha1) {
    std::string id = launch.device == 1 ? "gba-wireless/1:" : "gba-cable/1:";
    id += launch.game_id + ":" + launch.identity_digests[0] + ":" + boot.expected_rom_sha1 + ":";
    id += (boot.bios ? bios_sha1 : std::string("no-bios")) + ":";
    id += std::to_string(static_cast<std::uint32_t>(boot.save.type)) + ":" + std::to_string(boot.save.size) + ":";
    id += gba_netplay_seat_identity(launch);
    id += boot.bios ? ":native-lle" : ":native-hle";
    return id;
}

std::uint32_t gba_netplay_identity_word(const std::string& identity) {
    const auto d = gba::sha1(identity.data(), identity.size());
    const std::uint32_t w = static_cast<std::uint32_t>(d.bytes[0]) | static_cast<std::uint32_t>(d.bytes[1]) << 8 |
                            static_cast<std::uint32_t>(d.bytes[2]) << 16 | static_cast<std::uint32_t>(d.bytes[3]) << 24;
    return w == 0 ? 1u : w;
}

std::uint16_t gba_netplay_mash_word(std::uint32_t seat, std::uint64_t ticks, std::uint32_t mash) {
    // Right, Right+A, Left, B, none, Up+A, Down, A.
    static constexpr std::array<std::uint16_t, 8> kPattern = {0x0010, 0x0011, 0x0020, 0x0002,
                                                              0x0000, 0x0041, 0x0080, 0x0001};
    return kPattern[(3ull * seat + ticks / mash) % 8];
}

void check_netplay_paths(const fs::path& checkpoint, const GbaNetplayBoot& boot) {
    const fs::path canonical = fs::weakly_canonical(fs::absolute(checkpoint));
    for (const fs::path* p : {&boot.save_path, &boot.rom_path, &boot.bios_path}) {
        if (!p->empty() && fs::weakly_canonical(fs::absolute(*p)) == canonical) {
            throw std::invalid_argument("paired checkpoint must not replace a cartridge save, ROM or BIOS");
        }
    }
}

void check_netplay_assets(const GbaNetplayBoot& boot) {
    bool ok = boot.rom != nullptr;
    if (ok && boot.bios && boot.bios->sha1_hex != kRetailBiosSha1) ok = false;
    if (ok && gba::sha1(boot.rom->data(), boot.rom->size()).hex() != boot.expected_rom_sha1) ok = false;
    if (!ok) throw std::invalid_argument("netplay asset verification failed");
    if (!valid_save_size(boot.save.type, boot.save.size)) throw std::invalid_argument("invalid netplay save hardware");
}

GbaSessionConfig gba_netplay_session_config(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) {
    GbaSessionConfig c;
    GbaLinkGroup group;
    group.medium = launch.device;
    for (std::uint32_t i = 0; i < launch.players; ++i) {
        c.machines.push_back({i, launch.game_id, boot.expected_rom_sha1, 0});
        group.machine_ids.push_back(i);
    }
    c.links.push_back(group);
    for (std::uint32_t s = 0; s < launch.players; ++s) c.seats.push_back(launch.seat_ports[s]);
    return c;
}

void set_up_netplay_console(GbaInstance& console, const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) {
    console.ppu.set_rasterization_enabled(false);
    console.bus.bios = boot.bios;
    console.configure_cartridge(boot.rom->data(), boot.rom->size(), false);
    console.configure_sound_shadow(console.bus.audio.shadow_enabled());
    if (!boot.bios) console.boot_native();
    switch (boot.save.type) {
    case gba::SaveType::Sram: console.bus.save.configure_sram(boot.save.size); break;
    case gba::SaveType::Flash64K:
    case gba::SaveType::Flash128K: console.bus.save.configure_flash(boot.save.size); break;
    case gba::SaveType::Eeprom: console.bus.save.configure_eeprom(boot.save.size); break;
    default: throw std::invalid_argument("netplay cartridge save type is not configured");
    }
    if (launch.configure_hook) launch.configure_hook(console);
}

std::vector<std::uint8_t> netplay_save_image(const gba::GbaSave& save) {
    if (auto flash = save.flash_bytes(); !flash.empty()) return flash;
    if (auto sram = save.sram_bytes(); !sram.empty()) return sram;
    return save.eeprom_bytes();
}

}  // namespace oxbow
