#include "menu/runtime_ui_imgui/runtime_ui_imgui.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "menu/runtime_ui_imgui/imgui_compat.h"
#include "menu/runtime_ui_imgui/launcher_theme.h"

namespace {

const char* tr(const char* text)
{
    return rovezo_runtime_ui_translate(text);
}

ImVec4 color(const ZorColor& c, float alpha = 1.0f)
{
    return ImVec4(c.r, c.g, c.b, c.a * alpha);
}

struct Layout {
    bool touch;
    float s;
    float width, height;
    float wide_threshold;
    float padding_factor;
};

Layout size_for(const RovezoRuntimeUi* ui, LauncherTheme& th, float W, float H)
{
    Layout l{};
    l.touch = (ui->config.layout_flags & ROVEZO_RUNTIME_UI_LAYOUT_TOUCH) != 0;
    const float m = std::min(W, H);
    float k;
    if (!l.touch) {
        l.s = std::clamp(m / 720.0f, 1.0f, 3.0f);
        k = l.s;
        l.width = std::min(W - 48 * l.s, 780 * l.s);
        l.height = std::min(H - 48 * l.s, 680 * l.s);
        l.wide_threshold = 640 * l.s;
        l.padding_factor = l.s;
    } else {
        k = std::clamp(0.085f * m, 92.0f, 124.0f) / th.row_height;
        l.s = 1;
        const float e = std::max(20.0f, 0.025f * m);
        l.width = W - 2 * e;
        l.height = H - 2 * e;
        l.wide_threshold = 900;
        l.padding_factor = 1;
    }
    for (float* v : {&th.space_sm, &th.space_md, &th.space_lg, &th.radius_sm, &th.radius_lg, &th.row_height}) *v *= k;
    return l;
}

void draw_toast(const RovezoRuntimeUi* ui, const LauncherTheme& th)
{
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - th.space_lg), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, color(th.background, 0.98f * ui->backdrop_opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, color(th.accent2));
    ImGui::Begin("##rovezo-runtime-ui-toast", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs);
    if (ui->toast_title[0]) ImGui::TextColored(color(th.accent2), "%s", tr(ui->toast_title));
    if (ui->toast_body[0]) ImGui::TextUnformatted(tr(ui->toast_body));
    ImGui::End();
    ImGui::PopStyleColor(2);
}

// Hovering selects only while the user moves the mouse, so a resting
// pointer does not fight the keys, not even when the window grows under it.
bool hovered_while_moving()
{
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    return ImGui::IsItemHovered() && (d.x != 0.0f || d.y != 0.0f) && tova_imgui::pointer_moved_by_user();
}

// Scrolls the item just drawn into its window when it lies outside.
void scroll_into_view()
{
    const float pad = ImGui::GetStyle().WindowPadding.y;
    const float top = ImGui::GetWindowPos().y + pad;
    const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - pad;
    if (ImGui::GetItemRectMin().y < top)
        ImGui::SetScrollFromPosY(ImGui::GetItemRectMin().y - ImGui::GetWindowPos().y, 0.0f);
    else if (ImGui::GetItemRectMax().y > bottom)
        ImGui::SetScrollFromPosY(ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y, 1.0f);
}

// A "-" or "+" beside a range row: selects the row and steps it.
void side_button(RovezoRuntimeUi* ui, size_t index, const char* label, int direction, const ImVec2& pos,
                 const ImVec2& size)
{
    ImGui::SetCursorPos(pos);
    if (ImGui::Button(label, size)) {
        ui->row = index;
        ui->in_page = 1;
        rovezo_runtime_ui_adjust_current(ui, direction, 1, 0);
    }
}

void edit_field(RovezoRuntimeUi* ui, const RovezoRuntimeUiItem* item, const ImVec2& pos, float width)
{
    ImGui::SetCursorPos(pos);
    ImGui::SetNextItemWidth(width);
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    const bool entered = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    if (entered) {
        rovezo_runtime_ui_commit_text(ui, item, ui->text);
        ui->text_editing = 0;
    } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) || ImGui::IsItemDeactivated()) {
        ui->text_editing = 0;  // cancelled: nothing stored
    }
}

// One row: label and help left, value right; ranges get "-" and "+", the
// selected text row its edit field while editing.
void draw_row(RovezoRuntimeUi* ui, const RovezoRuntimeUi* page, const LauncherTheme& th, const Layout& l,
              size_t index, bool selection_moved)
{
    RovezoRuntimeUiViewRow v;
    if (!rovezo_runtime_ui_view_row(page, index, &v)) return;
    const RovezoRuntimeUiItem* item = v.item;
    const bool selected = ui->in_page && ui->row == index;
    const bool range = item && item->kind == ROVEZO_RUNTIME_UI_RANGE;
    const bool text_row = item && item->kind == ROVEZO_RUNTIME_UI_TEXT;
    ImGui::PushID(static_cast<int>(index));
    const ImVec2 start = ImGui::GetCursorPos();
    const ImVec2 screen = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const char* help = item && item->help ? tr(item->help) : "";
    const float line = ImGui::GetTextLineHeight();
    const float wrap = std::max(1.0f, width - 2 * th.space_md);
    float r = th.row_height;
    if (help[0] != '\0') r += th.space_sm + std::max(0.0f, ImGui::CalcTextSize(help, nullptr, false, wrap).y - line);
    const float q = l.touch ? std::max(76.0f, 0.9f * r) : 38 * l.s;
    const float g = l.touch ? 12.0f : 6 * l.s;
    const float reserved = range ? 2 * q + g + th.space_sm : 0.0f;

    if (!v.enabled) ImGui::BeginDisabled();
    const ImGuiSelectableFlags flags = range || text_row ? ImGuiSelectableFlags_AllowOverlap : 0;
    if (ImGui::Selectable("##setting", selected, flags, ImVec2(width, r))) {
        ui->row = index;
        ui->in_page = 1;
        if (!range) rovezo_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (hovered_while_moving()) {
        ui->row = index;
        ui->in_page = 1;
    }
    if (selected && selection_moved) scroll_into_view();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 label_color = ImGui::GetColorU32(v.enabled ? color(th.text) : color(th.text_muted, 0.65f));
    draw->AddText(ImVec2(screen.x + th.space_md, screen.y + th.space_sm), label_color, tr(v.label));
    std::string value;
    if (item == nullptr) value = ">";
    else if (text_row) value = v.value;  // never translated
    else if (item->kind == ROVEZO_RUNTIME_UI_ACTION) value = tr("OPEN");
    else value = tr(v.value);
    if (!value.empty() && !(text_row && selected && ui->text_editing)) {
        const float vw = ImGui::CalcTextSize(value.c_str()).x;
        const ImU32 vc = ImGui::GetColorU32(selected && v.enabled ? color(th.accent2) : color(th.text_muted));
        draw->AddText(ImVec2(screen.x + width - th.space_md - reserved - vw, screen.y + th.space_sm), vc,
                      value.c_str());
    }
    if (help[0] != '\0')
        draw->AddText(nullptr, 0.0f, ImVec2(screen.x + th.space_md, screen.y + th.space_sm + line + 2 * l.s),
                      ImGui::GetColorU32(color(th.text_muted)), help, nullptr, wrap);

    const float fh = l.touch ? std::max(0.72f * r, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    if (range && v.enabled) {
        const float y = start.y + (r - fh) * 0.5f;
        const float plus_x = start.x + width - th.space_sm - q;
        side_button(ui, index, "-", -1, ImVec2(plus_x - g - q, y), ImVec2(q, fh));
        side_button(ui, index, "+", 1, ImVec2(plus_x, y), ImVec2(q, fh));
    }
    if (text_row && selected && v.enabled && ui->text_editing) {
        const float w = l.touch ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200 * l.s;
        edit_field(ui, item, ImVec2(start.x + width - th.space_md - w, start.y + (r - fh) * 0.5f), w);
    }
    if (!v.enabled) ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(start.x, start.y + r + ImGui::GetStyle().ItemSpacing.y));
    ImGui::PopID();
}

// Preview mode (wide layout): a click or a moving hover shows a section
// without moving the focus; open mode (narrow): a click opens it.
void draw_sections(RovezoRuntimeUi* ui, const LauncherTheme& th, bool preview)
{
    for (size_t i = 0; i < ui->section_count; ++i) {
        ImGui::PushID(static_cast<int>(i));
        const bool current = ui->current_section == i;
        const bool clicked =
            ImGui::Selectable(tr(ui->sections[i]), current, ImGuiSelectableFlags_None, ImVec2(0, th.row_height));
        if (clicked && !preview) {
            rovezo_runtime_ui_enter_section(ui, i);
        } else if ((clicked || hovered_while_moving()) && !current) {
            const int in_page = ui->in_page;
            rovezo_runtime_ui_enter_section(ui, i);
            ui->in_page = in_page;
        }
        ImGui::PopID();
    }
}

// The selection as last drawn, in ImGui's storage under the model's
// pointer: a change scrolls the selected row into view.
bool selection_moved(const RovezoRuntimeUi* ui)
{
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGui::PushID(ui);
    const ImGuiID row_key = ImGui::GetID("last-selected-row");
    const ImGuiID page_key = ImGui::GetID("last-selected-page");
    ImGui::PushID(static_cast<int>(ui->current_section));
    const int page = static_cast<int>(ImGui::GetID(ui->folder));
    ImGui::PopID();
    ImGui::PopID();
    const int row = ui->in_page ? static_cast<int>(ui->row) : -1;
    const bool moved = storage->GetInt(row_key, -2) != row || storage->GetInt(page_key, 0) != page;
    storage->SetInt(row_key, row);
    storage->SetInt(page_key, page);
    return moved;
}

void draw_items(RovezoRuntimeUi* ui, const LauncherTheme& th, const Layout& l, bool narrow)
{
    if (ui->folder[0] != '\0' || narrow) {
        if (ImGui::SmallButton(tr("< Back"))) {
            if (ui->folder[0] != '\0') rovezo_runtime_ui_leave_folder(ui);
            else rovezo_runtime_ui_leave_section(ui);
            return;
        }
    }
    char title[256];
    rovezo_runtime_ui_page_title(ui, title, sizeof title);
    ImGui::TextColored(color(th.accent2), "%s", tr(title));
    ImGui::Separator();
    const bool moved = selection_moved(ui);
    // The model's view gives the section list while it has the focus; the
    // preview reads the page through a copy that is on it.
    RovezoRuntimeUi page = *ui;
    page.in_page = 1;
    const size_t n = rovezo_runtime_ui_page_entry_count(ui);
    for (size_t i = 0; i < n; ++i) draw_row(ui, &page, th, l, i, moved);
}

void count_down_status(RovezoRuntimeUi* ui)
{
    if (ui->status_ticks == 0) return;
    ui->status_carry += ImGui::GetIO().DeltaTime * 60.0f;
    const auto whole = static_cast<std::uint32_t>(ui->status_carry);
    ui->status_carry -= static_cast<float>(whole);
    ui->status_ticks = whole >= ui->status_ticks ? 0 : ui->status_ticks - whole;
    if (ui->status_ticks == 0) {
        ui->status_carry = 0;
        ui->confirm_item = nullptr;
    }
}

}  // namespace

extern "C" void rovezo_runtime_ui_render_imgui(RovezoRuntimeUi* ui)
{
    if (ui == nullptr || ImGui::GetCurrentContext() == nullptr) return;
    LauncherTheme th = launcher_theme_for_game(ui->config.system_id);
    if (!ui->open) {
        if (rovezo_runtime_ui_toast_visible(ui)) draw_toast(ui, th);
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x, H = io.DisplaySize.y;
    if (W <= 0 || H <= 0) return;
    const auto dim = static_cast<int>(ui->backdrop_dim * 255.0f + 0.5f);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), IM_COL32(0, 0, 0, dim));

    const Layout l = size_for(ui, th, W, H);
    ImGui::SetNextWindowPos(ImVec2(W * 0.5f, H * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(l.width, l.height), ImGuiCond_Always);
    const ImGuiStyle& base = ImGui::GetStyle();
    const ImVec2 frame_padding(base.FramePadding.x * l.padding_factor, base.FramePadding.y * l.padding_factor);
    const float bar = l.touch ? std::max(30.0f, 1.5f * th.space_lg) : base.ScrollbarSize * l.s;
    const float grab = l.touch ? bar : base.GrabMinSize * l.s;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, th.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, th.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_lg, th.space_lg));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(th.space_sm, th.space_sm));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, frame_padding);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    const float op = ui->backdrop_opacity;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, color(th.background, 0.98f * op));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, color(th.panel, 0.96f * op));
    ImGui::PushStyleColor(ImGuiCol_Border, color(th.border));
    ImGui::PushStyleColor(ImGuiCol_Text, color(th.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, color(th.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, color(th.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, color(th.control_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, color(th.panel_hovered));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, color(th.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, color(th.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Button, color(th.control));

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    if (!ui->text_editing) flags |= ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##rovezo-runtime-ui", nullptr, flags)) {
        const float global = io.FontGlobalScale;
        ImGui::SetWindowFontScale(global > 0 ? std::max(1.0f, l.s / global) : std::max(1.0f, l.s));
        ImGui::TextColored(color(th.accent2), "%s", tr(ui->config.title ? ui->config.title : "Settings"));
        if (ui->config.subtitle && ui->config.subtitle[0]) {
            const char* sub = tr(ui->config.subtitle);
            ImGui::SameLine(ImGui::GetWindowWidth() - th.space_lg - ImGui::CalcTextSize(sub).x);
            ImGui::TextDisabled("%s", sub);
        }
        ImGui::Separator();

        const float avail = ImGui::GetContentRegionAvail().x;
        const char* resume = tr("Resume");
        const float button = std::min(2 * th.space_lg + ImGui::CalcTextSize(resume).x, 0.4f * avail);
        char hint[160];
        std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                      ui->config.accept_label ? ui->config.accept_label : "Select",
                      ui->config.back_label ? ui->config.back_label : "Back");
        const char* hint_text = tr(hint);
        const char* status = ui->status_ticks ? tr(ui->status) : nullptr;
        const float text_w = std::max(1.0f, avail - button - th.space_sm);
        float text_h = ImGui::CalcTextSize(hint_text, nullptr, false, text_w).y;
        if (status) text_h += th.space_sm + ImGui::CalcTextSize(status, nullptr, false, text_w).y;
        const float footer = std::max(text_h, ImGui::GetFrameHeight());
        const float content_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - (th.space_lg + footer + 2));

        if (l.width >= l.wide_threshold) {
            const float sections_w = l.touch ? std::clamp(0.2f * l.width, 280.0f, 520.0f) : 190 * l.s;
            tova_imgui::begin_child("##sections", ImVec2(sections_w, content_h), true);
            draw_sections(ui, th, true);
            ImGui::EndChild();
            ImGui::SameLine();
            // The highlighted section's rows show while the list has the focus.
            tova_imgui::begin_child("##items", ImVec2(0, content_h), true);
            draw_items(ui, th, l, false);
            ImGui::EndChild();
        } else {
            tova_imgui::begin_child("##content", ImVec2(0, content_h), true);
            if (ui->in_page) draw_items(ui, th, l, true);
            else draw_sections(ui, th, false);
            ImGui::EndChild();
        }

        tova_imgui::begin_child("##footer", ImVec2(0, footer + th.space_sm), false);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_w);
        ImGui::TextDisabled("%s", hint_text);
        if (status) ImGui::TextColored(color(th.accent2), "%s", status);
        ImGui::PopTextWrapPos();
        ImGui::SameLine(avail - button);
        if (ImGui::Button(resume, ImVec2(button, 0))) rovezo_runtime_ui_close(ui);
        ImGui::EndChild();
    }
    ImGui::End();
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(8);
    count_down_status(ui);
}
