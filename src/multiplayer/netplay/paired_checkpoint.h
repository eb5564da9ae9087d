// The paired checkpoint file: one checkpoint archive, replaced only by a
// complete, flushed new one.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "multiplayer/netplay/checkpoint_archive.h"

namespace oxbow {

// Writes the archive bytes through a staging file beside the target.
bool gba_store_checkpoint_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                                  std::string* error);
class GbaNetplayCheckpointAgreement;
bool gba_store_agreed_checkpoint(const GbaNetplayCheckpointAgreement& agreement, const std::filesystem::path& target,
                                 std::string* error);
bool gba_load_checkpoint_archive(const std::filesystem::path& path, std::string_view identity,
                                 GbaConfirmedCheckpoint& out, std::string* error);

// "session-<id>.paired" in the given netplay folder.
std::filesystem::path gba_default_checkpoint_path(const std::filesystem::path& netplay_folder,
                                                  std::uint32_t session_id);
// The runner's default also names the seat, so that two seats on one
// computer keep files of their own: "session-<id>-seat<n>.paired".
std::filesystem::path gba_default_checkpoint_path(const std::filesystem::path& netplay_folder,
                                                  std::uint32_t session_id, std::uint32_t seat);

}  // namespace oxbow
