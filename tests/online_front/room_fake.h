// The recording table with a room: members, chat, a launch to hand out, and
// what the room screen sent and left.
#pragma once

#include <string>
#include <vector>

#include "fake_table.h"

namespace online_test {

// Tests steer the room screen by changing these fields directly and then read back what the screen
// did through the counters and the sent lines. The constructor puts a callback for each room
// operation into the inherited table. A Room has to stay where it was built: a copy's table would
// still carry the first object's address as its context.
struct Room : Fake {
    int in_lobby = 1;
    int is_host = 1;
    std::vector<RovezoLauncherCNetplayMember> members;
    std::vector<RovezoLauncherCNetplayChat> chat;
    std::vector<std::string> sent;
    int pending = 0;
    RovezoLauncherCNetplayLaunch launch{};
    // -1 means the screen has not set the gate yet, so a test can tell that apart from a gate set
    // to 0.
    int cleared = 0, left = 0, gate = -1;
    int chat_reads = 0;
    int start_rc = 0, starts = 0, delay_given = -1;

    Room() {
        // Stored as a Room pointer because self() casts the void pointer straight back to Room.
        table.context = this;
        table.in_lobby = [](void* c) { return self(c).in_lobby; };
        table.is_host = [](void* c) { return self(c).is_host; };
        table.member_count = [](void* c) { return static_cast<int>(self(c).members.size()); };
        table.member_get = [](void* c, int i, RovezoLauncherCNetplayMember* out) -> int {
            auto& r = self(c);
            if (i < 0 || i >= static_cast<int>(r.members.size())) return 0;
            *out = r.members[static_cast<std::size_t>(i)];
            return 1;
        };
        table.chat_send = [](void* c, const char* text) {
            self(c).sent.emplace_back(text);
            return 0;
        };
        table.chat_count = [](void* c) { return static_cast<int>(self(c).chat.size()); };
        table.chat_get = [](void* c, int i, RovezoLauncherCNetplayChat* out) -> int {
            auto& r = self(c);
            // Counted before the range check, so a read past the end shows up in the tests' read
            // counts too.
            ++r.chat_reads;
            if (i < 0 || i >= static_cast<int>(r.chat.size())) return 0;
            *out = r.chat[static_cast<std::size_t>(i)];
            return 1;
        };
        table.launch_pending = [](void* c) { return self(c).pending; };
        // Succeeds even for a record with valid at 0, and leaves pending alone; only
        // clear_launch_pending takes the launch away.
        table.fill_launch = [](void* c, RovezoLauncherCNetplayLaunch* out) {
            *out = self(c).launch;
            return 1;
        };
        table.clear_launch_pending = [](void* c) {
            ++self(c).cleared;
            self(c).pending = 0;
        };
        // Members and chat survive leaving. A test that goes on with the same Room sets in_lobby
        // back to 1 and clears the chat itself.
        table.leave = [](void* c) {
            ++self(c).left;
            self(c).in_lobby = 0;
            return 0;
        };
        table.local_launch_gate_set = [](void* c, int ready) { self(c).gate = ready; };
        table.request_start = [](void* c, const RovezoLauncherCSettings*) {
            ++self(c).starts;
            return self(c).start_rc;
        };
        table.input_delay_set = [](void* c, int frames) {
            self(c).delay_given = frames;
            return 0;
        };
    }
    static Room& self(void* c) { return *static_cast<Room*>(c); }

    void member(const std::string& name, int is_local = 0, int spectator = 0) {
        RovezoLauncherCNetplayMember m;
        std::memset(&m, 0, sizeof m);
        put(m.name, name);
        m.is_local = is_local;
        m.spectator = spectator;
        // Tested before the push, so the first member added is the host and later ones are not.
        m.is_host = members.empty();
        m.latency_ms = -1;
        members.push_back(m);
    }
    void line(const std::string& name, const std::string& text, int is_local = 0) {
        RovezoLauncherCNetplayChat row;
        std::memset(&row, 0, sizeof row);
        put(row.name, name);
        put(row.text, text);
        row.is_local = is_local;
        // Numbers start at 1 and follow the current size, not the last row: with three rows,
        // erasing one makes the next line number 3 again.
        row.sequence = static_cast<std::uint32_t>(chat.size() + 1);
        chat.push_back(row);
    }
};

}  // namespace online_test
