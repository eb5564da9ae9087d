// The gamepad mapping store (input.ini): a default mapping and one mapping
// per remembered controller (by SDL joystick GUID text) with its name and
// deadzone. Reading repairs the d-pad directions; every change rewrites the
// whole file crash-safely. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct VyxPadSpec {
    const char* const* keys;
    const char* const* defaults;
    std::int32_t count;
    std::int32_t cardinal_count;
    std::int32_t default_deadzone;
    std::int32_t key_width;  // 0 or less: the longest key, at least 11
    const char* header;
    const char* const* markers;
    std::int32_t first_cardinal;
};

extern const VyxPadSpec kVyxGbaPadSpec;

// A null path means "input.ini".
void vyx_pad_binds_init(const VyxPadSpec* spec, const char* path);
void vyx_pad_binds_label(const VyxPadSpec* spec, const char* path, const char* guid, int key, char* buffer,
                         std::size_t size);
int vyx_pad_binds_deadzone(const VyxPadSpec* spec, const char* path, const char* guid);
void vyx_pad_binds_remember(const VyxPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
// kind 1: controller button `input`; kind 2: axis `input`, half by `sign`.
void vyx_pad_binds_set(const VyxPadSpec* spec, const char* path, const char* guid, int key, int kind, int input,
                       int sign);
void vyx_pad_binds_reset(const VyxPadSpec* spec, const char* path, const char* guid);
void vyx_pad_binds_delete(const VyxPadSpec* spec, const char* path, const char* guid);
int vyx_pad_binds_known_count(const VyxPadSpec* spec, const char* path);
// A pad's name, custom flag and deadzone (below 0: the store's `default_deadzone`).
void vyx_pad_binds_save_profile(const VyxPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone);
// A name the user chose: kept when the pad reports its own.
void vyx_pad_binds_rename(const VyxPadSpec* spec, const char* path, const char* guid, const char* name);
// The index-th remembered pad's GUID and shown name; 0 when there is none.
int vyx_pad_binds_known_at(const VyxPadSpec* spec, const char* path, int index, char* guid, std::size_t guid_size,
                           char* name, std::size_t name_size);
void vyx_pad_binds_name(const VyxPadSpec* spec, const char* path, const char* guid, char* buffer, std::size_t size);
int vyx_pad_binds_name_is_custom(const VyxPadSpec* spec, const char* path, const char* guid);
// `file` in the folder of `reference` (up to its last '/' or '\').
void vyx_pad_binds_sibling_path(const char* reference, const char* file, char* buffer, std::size_t size);
