// The playback record of a DiagnosticReplay: the open segment and its
// checkpoint file, and what the reader has collected for the next frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/diagnostic_replay.h"

namespace oxbow {

struct DiagnosticReplay::Playback {
    std::string stem;
    std::uint32_t segment = 0;
    std::FILE* replay_file = nullptr;
    std::FILE* state_file = nullptr;
    bool expect_checkpoint = true;
    bool resync = true;  // the first checkpoint played is always loaded
    bool after_epoch_break = false;
    bool checkpoint_pending = false;
    char checkpoint_mode = 'C';
    std::vector<std::uint8_t> checkpoint_bytes;
    std::uint64_t checkpoint_frame = 0;
    std::string timing;
    std::string overlay_keys;
    bool native_set_seen = false;
    bool overlay_seen = false;
    std::uint32_t checkpoint_segment = 0;

    ~Playback() { close(); }
    // False at the end of the file or at an empty line.
    bool next_line(std::string& out);
    void close();
};

}  // namespace oxbow
