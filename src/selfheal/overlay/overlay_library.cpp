/*
 * Reads a library's recorded constants from its file first, and runs its code only after they
 * pass. check_library fills a CheckedLibrary with status, descriptor, constants and file identity;
 * load_checked then consumes the descriptor, binds the callbacks and resolves the entry's
 * function. The code-end queries use the same check but stop before loading anything.
 */
#include "selfheal/overlay/overlay_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/shared_object.h"

namespace oxbow {

namespace {
void set(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string abi_mismatch(const std::string& path, std::uint32_t version) {
    return "ABI mismatch in " + path + " (dll=" + std::to_string(version) + " runtime=" +
           std::to_string(OVERLAY_ABI_VERSION) + ") — rejecting + deleting stale cache entry";
}

// Another run may have put a good build at this name since it was checked:
// only the file that was refused is removed.
void remove_if_unchanged(const std::string& path, const CheckedLibrary& checked) {
    struct stat now{};
    if (!checked.seen || ::lstat(path.c_str(), &now) != 0) return;
    if (now.st_dev == checked.device && now.st_ino == checked.inode) ::unlink(path.c_str());
}
}  // namespace

// Closes the descriptor only when load_checked has not taken it, as after a refusal or a mere
// query.
CheckedLibrary::~CheckedLibrary() {
    if (fd >= 0) ::close(fd);
}

void check_library(const std::string& path, CheckedLibrary* out) {
    struct stat before{};
    // Taken before the file is verified: if another run replaces it in between, the recorded
    // identity is the old file's, and remove_if_unchanged leaves the new one alone.
    out->seen = ::lstat(path.c_str(), &before) == 0;
    out->device = before.st_dev;
    out->inode = before.st_ino;
    // The order fixes the slots below: values[0] is the ABI version, values[1] the code end.
    const char* const symbols[] = {"overlay_abi_version", "overlay_code_end"};
    std::uint32_t values[2] = {0, 0};
    char why[512];
    out->status = platform_so_verify(path.c_str(), symbols, values, 2, &out->fd, why, sizeof why);
    out->version = values[0];
    out->code_end = values[1];
    out->why = why;
}

bool load_checked(const std::string& path, CheckedLibrary& checked, std::uint32_t entry,
                  const GbaOverlayCallbacks* callbacks, void** module, OverlayFunction* function, std::string* error) {
    if (checked.status != PLATFORM_SO_OK) {
        if (checked.status == PLATFORM_SO_MISSING) {
            set(error, "no library " + path);
            return false;
        }
        // Planted or damaged: removed, so the next request builds it anew.
        remove_if_unchanged(path, checked);
        set(error, "refusing to load " + checked.why + " — deleted from the cache");
        return false;
    }
    // Read from the file: a library of another ABI is refused before any of
    // its code (constructors included) can run.
    if (checked.version != OVERLAY_ABI_VERSION) {
        remove_if_unchanged(path, checked);
        set(error, abi_mismatch(path, checked.version));
        return false;
    }
    char why[512];
    void* handle = platform_so_open_fd(checked.fd, why, sizeof why);
    // Cleared before the handle is tested, so the destructor does not close the descriptor again
    // whichever way the open went.
    checked.fd = -1;  // the handle owns it now
    if (!handle) {
        set(error, "dlopen(" + path + ") failed: " + why);
        return false;
    }
    using AbiFn = std::uint32_t (*)();
    using InitFn = void (*)(const GbaOverlayCallbacks*);
    // The loaded code is asked as well as the recorded constant; a library without this export
    // counts as version 0.
    const auto abi = reinterpret_cast<AbiFn>(platform_so_symbol(handle, "overlay_abi"));
    const std::uint32_t version = abi ? abi() : 0;
    if (version != OVERLAY_ABI_VERSION) {
        set(error, abi_mismatch(path, version));
        platform_so_close(handle);
        remove_if_unchanged(path, checked);
        return false;
    }
    const auto init = reinterpret_cast<InitFn>(platform_so_symbol(handle, "overlay_init"));
    // Unlike an ABI mismatch, a missing export here or below unloads the library but leaves its
    // file in the cache.
    if (!init) {
        set(error, "no overlay_init in " + path);
        platform_so_close(handle);
        return false;
    }
    // The callbacks are handed over before the function is given out, so no caller can run it
    // without them.
    init(callbacks);
    char name[32];
    // Entry 0x08000100 gives "func_08000100", with the hex digits in upper case and padded to
    // eight.
    std::snprintf(name, sizeof name, "func_%08X", entry);
    const auto fn = reinterpret_cast<OverlayFunction>(platform_so_symbol(handle, name));
    if (!fn) {
        set(error, std::string("no ") + name + " export in " + path);
        platform_so_close(handle);
        return false;
    }
    *module = handle;
    *function = fn;
    return true;
}

bool load_and_resolve(const std::string& path, std::uint32_t entry, const GbaOverlayCallbacks* callbacks,
                      void** module, OverlayFunction* function, std::string* error) {
    CheckedLibrary checked;
    check_library(path, &checked);
    return load_checked(path, checked, entry, callbacks, module, function, error);
}

std::uint32_t overlay_library_code_end(const std::string& path, bool* sound) {
    CheckedLibrary checked;
    check_library(path, &checked);
    return checked_code_end(checked, sound);
}

std::uint32_t checked_code_end(const CheckedLibrary& checked, bool* sound) {
    // A result of 0 with sound true means the library passed but records no end; with sound false
    // it was refused.
    const bool ok = checked.status == PLATFORM_SO_OK && checked.version == OVERLAY_ABI_VERSION;
    if (sound) *sound = ok;
    return ok ? checked.code_end : 0;
}

}  // namespace oxbow
