/*
 * Draws an animated bar along the bottom of the current ImGui window that reports the updater's
 * progress and offers a button where the user has a choice. Each frame the updater's values are
 * copied into one input record, a download or install may be set off, and then the slide position,
 * text and track are worked out from that record and the current time. The animation is computed
 * from the time alone, without frame counters. What must last between frames, such as the user's
 * consent and a failed install, lives in UpdateBarState.
 */
#include "frontend/updater/update_bar.h"

#include <algorithm>
#include <cmath>

#include "build_identity/build_identity.h"

namespace tova {
namespace {

// Colours use ImGui's default packing of alpha, blue, green, red from the high byte down:
// 0xFF8448EC is red EC, green 48, blue 84.
constexpr ImU32 kBackground = 0xFFE7D6FF;
constexpr ImU32 kWhite = 0xFFFFFFFF;
constexpr ImU32 kInk = 0xFF462054;
constexpr ImU32 kSuccess = 0xFF62A02E;
constexpr ImU32 kError = 0xFF4836D6;
constexpr ImU32 kPink = 0xFF8448EC;
constexpr ImU32 kDeepPink = 0xFF6C2ECE;
constexpr ImU32 kTrackInside = 0xFFFBF7FF;
constexpr ImU32 kEmptySegment = 0xFFDCC8F6;
constexpr ImU32 kFailedSegment = 0xFFD4C8EC;
constexpr ImU32 kGold = 0xFF28C8FF;
constexpr float kBarHeight = 92.0f;
constexpr float kSlideMs = 280.0f;
constexpr std::uint32_t kInstallPauseMs = 1400;

const char* tr(bool spanish, const char* english, const char* es) { return spanish ? es : english; }

// Cycles through 0 to 3 dots, one step every 350 ms: at 800 the quotient is 2, which gives two
// dots.
std::string dots(std::uint32_t now) { return std::string((now / 350) % 4, '.'); }

// Blends each channel in a straight line, alpha included; x = 0 gives a and x = 1 gives b.
ImU32 mix(ImU32 a, ImU32 b, float x) {
    const ImVec4 fa = ImGui::ColorConvertU32ToFloat4(a), fb = ImGui::ColorConvertU32ToFloat4(b);
    return ImGui::ColorConvertFloat4ToU32(ImVec4(fa.x + (fb.x - fa.x) * x, fa.y + (fb.y - fa.y) * x,
                                                 fa.z + (fb.z - fa.z) * x, fa.w + (fb.w - fa.w) * x));
}

struct Motion {
    float s = 0;      // the sprite's offset along the track
    int filled = 0;   // filled segments; -1: every segment failed
    // The default lies so far left of the track that no segment is near enough to be highlighted.
    float lit = -100; // the highlighted segment
    float lift = 0;
    int frame = 0;
    bool mirrored = false;
    bool sparkles = false;
};

Motion motion(int st, const UpdateBarState& s, float track, int n, float pitch, int progress, std::uint32_t now) {
    Motion m;
    // The furthest offset the sprite may take, 0 on a track shorter than 32.
    const float s0 = std::max(track - 32.0f, 0.0f);
    switch (st) {
    case Updater::Checking: {
        // A there-and-back sweep of 3 seconds. At 2250 w is 1.5, so the sprite is halfway along on
        // its way back, and mirrored.
        const float w = static_cast<float>(now % 3000) / 1500.0f;
        m.s = s0 * (w < 1.0f ? w : 2.0f - w);
        m.lit = (m.s + 16.0f) / pitch;
        m.frame = static_cast<int>((now / 150) % 2);
        m.mirrored = w >= 1.0f;
        break;
    }
    case Updater::UpToDate:
    case Updater::Ready:
        m.s = s0;
        m.filled = n;
        // The absolute sine gives a bounce that does not dip below the track, twice as high for
        // Ready as for UpToDate.
        m.lift = std::fabs(std::sin(static_cast<float>(now) / 130.0f)) * (st == Updater::Ready ? 12.0f : 6.0f);
        m.frame = m.lift > 3.0f ? 1 : 0;
        m.sparkles = !s.install_failed;
        break;
    case Updater::Available: m.lift = std::fabs(std::sin(static_cast<float>(now) / 200.0f)) * 4.0f; break;
    case Updater::Downloading:
        // Whole-number arithmetic: 40 segments at 55 percent fill 22. The clamp keeps a stray
        // percentage within the track.
        m.filled = n * std::clamp(progress, 0, 100) / 100;
        // Centres the sprite on the edge of the filled part and holds it within the track at both
        // ends.
        m.s = std::min(s0, std::max(static_cast<float>(m.filled) * pitch - 16.0f, 0.0f));
        m.frame = static_cast<int>((now / 90) % 2);
        break;
    case Updater::Verifying:
        m.s = s0;
        m.filled = n;
        // The 8 extra steps carry the highlight past the end, so its glow fades out before it
        // restarts at the left. With 40 segments one round takes 48 steps of 40 ms.
        m.lit = static_cast<float>((now / 40) % static_cast<std::uint32_t>(n + 8));
        m.lift = std::fabs(std::sin(static_cast<float>(now) / 160.0f)) * 5.0f;
        break;
    default: m.filled = -1; break;
    }
    return m;
}

void draw_track(ImDrawList* d, const UpdateBarInputs& in, const UpdateBarState& s, const UpdateBarLook& look,
                ImVec2 origin, float width, float top, std::uint32_t now) {
    const float x = origin.x + 24.0f, y = top + 70.0f, track = width - 48.0f;
    d->AddRectFilled(ImVec2(x - 3, y - 3), ImVec2(x + track + 3, y + 15), kInk);
    d->AddRectFilled(ImVec2(x, y), ImVec2(x + track, y + 12), kTrackInside);
    // A width of 640 gives a track of 592 and 45 segments, each then stretched to a pitch of about
    // 13.09 to fill it. At least one segment is kept, since n is a divisor below.
    const int n = std::max(1, static_cast<int>((track - 3.0f) / 13.0f));
    const float pitch = (track - 3.0f) / static_cast<float>(n);
    const Motion m = motion(in.state, s, track, n, pitch, in.progress, now);
    const ImU32 fill = in.state == Updater::UpToDate ? kSuccess : kPink;
    for (int i = 0; i < n; ++i) {
        ImU32 c = kFailedSegment;
        if (m.filled >= 0) {
            const bool on = i < m.filled;
            const ImU32 a = on ? fill : kEmptySegment, b = on ? kWhite : kDeepPink;
            // The highlight is full at lit and loses a quarter per segment, reaching nothing four
            // away: with lit at 10, segment 12 gets 0.5.
            const float h = 1.0f - std::min(std::fabs(static_cast<float>(i) - m.lit) * 0.25f, 1.0f);
            c = h > 0 ? mix(a, b, h) : a;
        }
        const float sx = x + 3.0f + static_cast<float>(i) * pitch;
        // Both edges are rounded down to whole pixels because the pitch is fractional; taking 3
        // off leaves the gap between segments.
        d->AddRectFilled(ImVec2(std::floor(sx), y + 2), ImVec2(std::floor(sx + pitch - 3.0f), y + 10), c);
    }
    const ImVec2 sprite(std::floor(x + m.s), std::floor(y - 35.0f - std::trunc(m.lift)));
    if (look.draw_sprite) look.draw_sprite(d, sprite, m.frame, m.mirrored);
    if (!m.sparkles) return;
    const ImVec2 at[3] = {{-10, 6}, {40, 2}, {16, -10}};
    const ImU32 colours[3] = {kWhite, kGold, kWhite};
    for (int i = 0; i < 3; ++i) {
        // Each sparkle rests for one of every three 160 ms steps, shifted by its index, so two of
        // the three show at a time.
        if ((now / 160 + static_cast<std::uint32_t>(i)) % 3 == 0) continue;
        const float px = std::floor(sprite.x + at[i].x), py = std::floor(sprite.y + at[i].y);
        d->AddRectFilled(ImVec2(px - 1, py - 3), ImVec2(px + 1, py + 3), colours[i]);
        d->AddRectFilled(ImVec2(px - 3, py - 1), ImVec2(px + 3, py + 1), colours[i]);
    }
}

}  // namespace

// An empty button text means no button is drawn. What a click does is decided by state in
// draw_update_bar, so a button added here needs a matching branch there.
UpdateBarText update_bar_text(const UpdateBarInputs& in, const UpdateBarState& s, bool es, std::uint32_t now) {
    const std::string& v = in.version;
    switch (in.state) {
    case Updater::Checking: return {tr(es, "Checking for updates", "Validando actualización") + dots(now), kInk, ""};
    case Updater::UpToDate:
        return {std::string(tr(es, "TOVA is up to date! ", "¡TOVA está al día! ")) + "v" TOVA_VERSION, kSuccess, ""};
    case Updater::Available:
        // With self-update possible the download starts by itself, so no button is offered;
        // otherwise the button leads to the release page.
        if (in.can) return {tr(es, "New version found! ", "¡Versión nueva encontrada! ") + v, kInk, ""};
        return {tr(es, "New version ", "Nueva versión ") + v + tr(es, " available", " disponible"), kInk,
                tr(es, "Download", "Descargar")};
    case Updater::Downloading:
        return {tr(es, "Updating to ", "Actualizando a la ") + v + "... " + std::to_string(in.progress) + "%", kInk, ""};
    case Updater::Verifying: return {tr(es, "Verifying the download", "Comprobando la descarga") + dots(now), kInk, ""};
    case Updater::Ready:
        if (s.install_failed)
            return {tr(es, "The update could not be installed.", "No se pudo instalar la actualización."), kError,
                    tr(es, "Open page", "Abrir página")};
        // Nothing downloaded runs before the user says so.
        if (!s.install_confirmed)
            return {tr(es, "New version ", "La versión nueva ") + v +
                        tr(es, " is ready to install", " está lista para instalar"),
                    kInk, tr(es, "Install", "Instalar")};
        return {tr(es, "Done! Installing ", "¡Listo! Instalando ") + v +
                    tr(es, ", TOVA will reopen by itself", ", TOVA se abrirá solo"),
                kSuccess, ""};
    default:
        // This branch serves both a failed download, which can be retried, and a failed check,
        // which has no button and slides away after a while.
        if (in.download_failed)
            return {tr(es, "Could not update: ", "No se pudo actualizar: ") + in.error, kError,
                    tr(es, "Try again", "Reintentar")};
        return {tr(es, "Could not check for updates.", "No se pudo validar la actualización."), kError, ""};
    }
}

// Returns how far the bar has slid in, from 0 to 1. A since of 0 means not shown yet, and the
// first call starts the slide.
float update_bar_visibility(const UpdateBarInputs& in, UpdateBarState& s, std::uint32_t now) {
    if (s.since == 0) s.since = now;
    std::uint32_t hide_after = 0;
    if (in.state == Updater::UpToDate) hide_after = 2200;
    if (in.state == Updater::Failed && !in.download_failed) hide_after = 4500;
    if (hide_after == 0) {
        // Clearing the deadline gives a later message its full time on screen.
        s.hide_at = 0;
    } else {
        if (s.hide_at == 0) s.hide_at = now + hide_after;
        // The comparison keeps the unsigned subtraction from wrapping. UpToDate first seen at
        // 10000 sets the deadline to 12200; at 12340 the result is 0.5, and from 12480 on it is 0.
        if (s.hide_at < now) return 1.0f - std::min(static_cast<float>(now - s.hide_at) / kSlideMs, 1.0f);
    }
    return std::min(static_cast<float>(now - s.since) / kSlideMs, 1.0f);
}

// A finished download waiting for consent does not block play; a confirmed install does, until it
// is marked as failed.
bool update_blocks_play(int state, const UpdateBarState& s) {
    if (state == Updater::Downloading || state == Updater::Verifying) return true;
    return state == Updater::Ready && s.install_confirmed && !s.install_failed;
}

// Must be called inside an ImGui window. It returns true just when the installer was launched;
// clicks and the other paths give false.
bool draw_update_bar(Updater& u, UpdateBarState& s, const UpdateBarLook& look, std::uint32_t now) {
    if (!u.started()) return false;
    UpdateBarInputs in;
    in.state = u.state();
    in.can = u.can_self_update();
    in.download_failed = u.download_failed();
    in.progress = u.progress();
    in.version = u.info().version;
    in.error = u.error();
    // The flag limits the automatic download to one request, as Available could otherwise trigger
    // it again on each frame.
    if (in.state == Updater::Available && in.can && !s.auto_started) {
        s.auto_started = true;
        u.download();
    }
    const float v = update_bar_visibility(in, s, now);
    // On the first frame now equals since, so v is 0 and drawing starts with a later frame.
    if (v <= 0.0f) return false;
    // The pause counts from the click on Install and leaves the closing message on screen before
    // the launch.
    if (in.state == Updater::Ready && !s.install_failed && s.install_confirmed &&
        now - s.ready_since > kInstallPauseMs) {
        if (u.launch_installer()) return true;
        // Drawing goes on from here, so this same frame shows the failure, and the flag prevents
        // another attempt.
        s.install_failed = true;
    }
    const UpdateBarText text = update_bar_text(in, s, look.spanish, now);
    const ImVec2 origin = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ImDrawList* d = ImGui::GetWindowDrawList();
    // The bar spans the whole window, padding included.
    d->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), false);
    // The slide slows towards its end: v = 0.5 gives 0.75, so 69 of the 92 pixels are visible.
    const float top = origin.y + size.y - (1.0f - (1.0f - v) * (1.0f - v)) * kBarHeight;
    d->AddRectFilled(ImVec2(origin.x, top), ImVec2(origin.x + size.x, top + kBarHeight), kBackground);
    // Shifts the two-row chequered edge by one cell every 140 ms.
    const std::uint32_t c = now / 140;
    for (int row = 0; row < 2; ++row)
        for (std::uint32_t k = 0;; ++k) {
            const float x = origin.x + 4.0f * static_cast<float>(k), y = top + 4.0f * static_cast<float>(row);
            d->AddRectFilled(ImVec2(x, y), ImVec2(x + 4, y + 4), (k + c + static_cast<std::uint32_t>(row)) % 2 ? kDeepPink : kPink);
            if (x + 4.0f >= origin.x + size.x) break;
        }
    ImFont* font = look.big_font ? look.big_font : ImGui::GetFont();
    // The white copy is drawn first, two pixels down and right, so the coloured text lies on top
    // of it.
    d->AddText(font, 24.0f, ImVec2(origin.x + 26, top + 14), kWhite, text.message.c_str());
    d->AddText(font, 24.0f, ImVec2(origin.x + 24, top + 12), text.colour, text.message.c_str());
    draw_track(d, in, s, look, origin, size.x, top, now);
    d->PopClipRect();
    if (text.button.empty()) return false;
    ImGui::SetCursorScreenPos(ImVec2(origin.x + size.x - 24 - 180, top + 14));
    const bool clicked = look.button ? look.button(text.button.c_str(), 180, true)
                                     : ImGui::Button(text.button.c_str(), ImVec2(180, 0));
    if (!clicked) return false;
    if (in.state == Updater::Failed) {
        // Restarts the slide-in for the new attempt.
        s.since = now;
        u.retry();
    } else if (in.state == Updater::Ready && !s.install_failed) {
        // The click just records consent and its time; the launch happens in a later frame, after
        // the pause.
        s.install_confirmed = true;
        s.ready_since = now;
    } else {
        // Reached for a version that cannot be installed from here and for a failed install.
        u.open_release_page();
    }
    return false;
}

}  // namespace tova
