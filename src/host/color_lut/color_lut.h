// The screen colour table: every 15-bit colour mapped once, at window open,
// to the RGB888 the host shows for a chosen screen model; presenting maps
// each pixel with one lookup, straight into the texture's 32-bit order
// when the renderer has one.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace oxbow::runtime {

enum class ScreenKind : std::uint32_t { raw = 0, unlit = 1, frontlit = 2, backlit = 3, classic = 4 };

// Exact, case-sensitive names; `out` is untouched when the name is unknown.
bool screen_kind_from_name(std::string_view name, ScreenKind& out);
// The names screen_kind_from_name knows, for help and error texts.
inline constexpr const char* kScreenModelNames = "raw, unlit, frontlit, backlit, classic";

struct ColorSettings {
    ScreenKind kind = ScreenKind::raw;
    double strength = -1.0;  // 0..1 for unlit/frontlit; negative = the kind's default
    std::int32_t target = 0; // 1 = Display-P3 primaries, anything else sRGB
};

enum class UploadPixelOrder : std::uint32_t { none = 0, argb = 1, abgr = 2 };

class ColorLut {
public:
    static constexpr int kEntries = 32768;

    ColorLut(const ColorSettings& settings, UploadPixelOrder order);

    // Index of an RGB888 pixel: red in the low five bits.
    static int index_of(const std::uint8_t* rgb) noexcept {
        return (rgb[0] >> 3) | ((rgb[1] >> 3) << 5) | ((rgb[2] >> 3) << 10);
    }

    void map_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height) const;
    void map_packed8888(const std::uint8_t* src, std::uint32_t* dst, int width, int height, bool abgr) const;
    void build_upload_table(UploadPixelOrder order);

    bool identity() const noexcept { return identity_; }
    UploadPixelOrder upload_order() const noexcept { return order_; }
    // Entry i of the table (R, G, B); null for raw.
    const std::uint8_t* rgb_entry(int i) const noexcept { return rgb_ ? rgb_.get() + 3 * i : nullptr; }
    const std::uint32_t* upload_table() const noexcept { return upload_.get(); }

    static const char* upload_implementation() noexcept {
        return "HLE (fused native texture packing; RGB24 capability fallback)";
    }

private:
    void build_classic();
    void build_colorimetric(const ColorSettings& settings);

    std::unique_ptr<std::uint8_t[]> rgb_;
    bool identity_ = false;
    std::unique_ptr<std::uint32_t[]> upload_;
    UploadPixelOrder order_ = UploadPixelOrder::none;
};

}  // namespace oxbow::runtime
