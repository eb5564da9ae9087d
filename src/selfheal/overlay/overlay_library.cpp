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
void remove_if_unchanged(const std::string& path, bool seen, const struct stat& before) {
    struct stat now{};
    if (!seen || ::lstat(path.c_str(), &now) != 0) return;
    if (now.st_dev == before.st_dev && now.st_ino == before.st_ino) ::unlink(path.c_str());
}
}  // namespace

bool load_and_resolve(const std::string& path, std::uint32_t entry, const GbaOverlayCallbacks* callbacks,
                      void** module, OverlayFunction* function, std::string* error) {
    char why[512];
    struct stat before{};
    const bool seen = ::lstat(path.c_str(), &before) == 0;
    const char* const symbols[] = {"overlay_abi_version"};
    std::uint32_t version = 0;
    int fd = -1;
    const int check = platform_so_verify(path.c_str(), symbols, &version, 1, &fd, why, sizeof why);
    if (check != PLATFORM_SO_OK) {
        if (check == PLATFORM_SO_MISSING) {
            set(error, "no library " + path);
            return false;
        }
        // Planted or damaged: removed, so the next request builds it anew.
        remove_if_unchanged(path, seen, before);
        set(error, std::string("refusing to load ") + why + " — deleted from the cache");
        return false;
    }
    // Read from the file: a library of another ABI is refused before any of
    // its code (constructors included) can run.
    if (version != OVERLAY_ABI_VERSION) {
        ::close(fd);
        remove_if_unchanged(path, seen, before);
        set(error, abi_mismatch(path, version));
        return false;
    }
    void* handle = platform_so_open_fd(fd, why, sizeof why);
    if (!handle) {
        set(error, "dlopen(" + path + ") failed: " + why);
        return false;
    }
    using AbiFn = std::uint32_t (*)();
    using InitFn = void (*)(const GbaOverlayCallbacks*);
    const auto abi = reinterpret_cast<AbiFn>(platform_so_symbol(handle, "overlay_abi"));
    version = abi ? abi() : 0;
    if (version != OVERLAY_ABI_VERSION) {
        set(error, abi_mismatch(path, version));
        platform_so_close(handle);
        remove_if_unchanged(path, seen, before);
        return false;
    }
    const auto init = reinterpret_cast<InitFn>(platform_so_symbol(handle, "overlay_init"));
    if (!init) {
        set(error, "no overlay_init in " + path);
        platform_so_close(handle);
        return false;
    }
    init(callbacks);
    char name[32];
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

std::uint32_t overlay_library_code_end(const std::string& path, bool* sound) {
    const char* const symbols[] = {"overlay_abi_version", "overlay_code_end"};
    std::uint32_t values[2] = {0, 0};
    char why[512];
    const bool ok = platform_so_verify(path.c_str(), symbols, values, 2, nullptr, why, sizeof why) == PLATFORM_SO_OK &&
                    values[0] == OVERLAY_ABI_VERSION;
    if (sound) *sound = ok;
    return ok ? values[1] : 0;
}

}  // namespace oxbow
