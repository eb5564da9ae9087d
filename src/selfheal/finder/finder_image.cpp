// Finder state, the bounded image readers, data ranges and collisions.
#include "selfheal/finder/function_finder.h"

#include "selfheal/finder/finder_walk.h"

namespace oxbow {

FunctionFinder::FunctionFinder(const std::uint8_t* image_bytes, std::uint64_t size, std::uint32_t base)
    : image(image_bytes), image_size(image_bytes ? size : 0), image_base(base) {}

FunctionFinder::~FunctionFinder() = default;

void FunctionFinder::add_seed(const FunctionSeed& seed) {
    if (seed.inner_entry) inner_entry_keys.insert(function_key(seed.address, seed.mode));
    seeds.push_back(seed);
}

void FunctionFinder::add_exclude(std::uint32_t entry, const std::string& reason) {
    excluded_entries.insert(entry);
    excluded_reasons[entry] = reason;
}

void FunctionFinder::add_data_range(std::uint32_t start, std::uint32_t end, const std::string& reason) {
    data_ranges.push_back(DataRange{start, end, reason});
}

void FunctionFinder::add_code_copy(std::uint32_t start, std::uint32_t source, std::uint32_t length,
                                   const std::string& reason) {
    code_copies.push_back(CodeCopy{start, source, length, reason});
}

bool FunctionFinder::map_addr_to_source(std::uint32_t address, std::uint32_t& out) const {
    std::uint32_t a = address;
    for (const CodeCopy& c : code_copies) {
        if (address >= c.start && std::uint64_t(address) < std::uint64_t(c.start) + c.length) {
            a = c.source + (address - c.start);
            break;
        }
    }
    if (a < image_base || std::uint64_t(a - image_base) >= image_size) return false;
    out = a;
    return true;
}

bool FunctionFinder::can_read_at(std::uint32_t address, std::uint32_t n) const {
    std::uint32_t a = 0;
    if (!map_addr_to_source(address, a)) return false;
    return std::uint64_t(a - image_base) + n <= image_size;
}

// Every read goes through the same bounds test: a crafted or truncated image
// can never make the host read outside the buffer.
const std::uint8_t* FunctionFinder::bytes_at(std::uint32_t address, std::uint32_t n) const {
    std::uint32_t a = address;
    if (!map_addr_to_source(address, a)) a = address;
    if (a < image_base) return nullptr;
    const std::uint64_t off = a - image_base;
    if (off + n > image_size) return nullptr;
    return image + off;
}

std::uint32_t FunctionFinder::read_u32(std::uint32_t address) const {
    const std::uint8_t* p = bytes_at(address, 4);
    if (!p) return 0;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint16_t FunctionFinder::read_u16(std::uint32_t address) const {
    const std::uint8_t* p = bytes_at(address, 2);
    return p ? std::uint16_t(p[0] | (p[1] << 8)) : 0;
}

std::uint8_t FunctionFinder::read_u8(std::uint32_t address) const {
    const std::uint8_t* p = bytes_at(address, 1);
    return p ? *p : 0;
}

const FunctionFinder::DataRange* FunctionFinder::data_range_at(std::uint32_t address) const {
    for (const DataRange& r : data_ranges) {
        if (r.start <= address && address < r.end) return &r;
    }
    return nullptr;
}

bool FunctionFinder::addr_in_data_range(std::uint32_t address) const { return data_range_at(address) != nullptr; }

void FunctionFinder::record_collision(std::uint32_t address, std::uint32_t other, const std::string& subject,
                                      const std::string& kind) {
    if (quiet_collisions) {
        collision_seen = true;
        return;
    }
    Collision c{address, other, subject, kind, 0, 0, {}};
    if (const DataRange* r = data_range_at(address)) {
        c.range_start = r->start;
        c.range_end = r->end;
        c.range_reason = r->reason;
    }
    collisions.push_back(std::move(c));
}

}  // namespace oxbow
