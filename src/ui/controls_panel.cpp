// The panel is drawn top to bottom in sections: scene and progress, Quality,
// Tonemap, Device, Animation (animated sets only), Params (the selected
// layer's values under five collapsing headers) and the error line.
#include "ui/controls_panel.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/keep_work.h"
#include "ui/pane_layout.h"
#include "ui/panel_logic.h"

namespace spirelle {
namespace {

// A value driven by an animation track is shown disabled, followed by
// "(anim)": the next apply_set would overwrite an edit anyway.
class TrackedRow {
  public:
    // When the row is driven, every widget made while this object lives is greyed out and takes no
    // input. The destructor closes the block, so the object must be declared in a scope that
    // encloses exactly the row's widgets.
    explicit TrackedRow(bool driven) : driven_(driven) {
        if (driven_) ImGui::BeginDisabled();
    }
    // An undriven row adds nothing. A driven one must end the disabled block before drawing the
    // label, so that "(anim)" sits on the same line as the row's last widget and is drawn in the
    // normal style.
    ~TrackedRow() {
        if (!driven_) return;
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::TextDisabled("(anim)");
    }
    // Copying is removed because a copy would run the destructor twice and call EndDisabled once
    // more than BeginDisabled was called.
    TrackedRow(const TrackedRow&) = delete;
    TrackedRow& operator=(const TrackedRow&) = delete;

  private:
    // Set once at construction and read by the destructor, so both halves of the Begin/End pair
    // follow the same choice.
    bool driven_;
};

// With null minimum and maximum the drag does not clamp the double. Returns true only on a frame
// where the value changed.
bool drag_double(const char* label, double* value, float speed, const char* format) {
    return ImGui::DragScalar(label, ImGuiDataType_Double, value, speed, nullptr, nullptr, format);
}

// A combo over `items` showing `current`; returns the index picked this
// frame, or -1.
int pick_from(const char* label, const std::vector<std::string>& items, int current) {
    // Stays -1 unless an entry other than the current one is clicked, so callers can treat any
    // value of 0 or more as a real change.
    int picked = -1;
    // A `current` outside the list, such as -1 or any index into an empty list, shows an empty
    // preview instead of reading out of bounds.
    const char* preview = current >= 0 && current < static_cast<int>(items.size())
                              ? items[static_cast<size_t>(current)].c_str()
                              : "";
    if (ImGui::BeginCombo(label, preview)) {
        for (int i = 0; i < static_cast<int>(items.size()); ++i) {
            // Each entry gets its index as ID, so two entries with the same text do not collide.
            ImGui::PushID(i);
            bool selected = i == current;
            // Clicking the entry that is already selected returns nothing, so re-picking the same
            // set, device or mode does not set apply.
            if (ImGui::Selectable(items[static_cast<size_t>(i)].c_str(), selected) && !selected) {
                picked = i;
            }
            // Focuses the current entry when the popup opens.
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return picked;
}

// Saving the sets, the clipboard and the history. A button that has nothing
// to act on is disabled.
void work_rows(const UiState& state, ControlsResult& result) {
    // Save, Save as and Copy set share one disabled block. Paste set is drawn after EndDisabled,
    // so it stays usable even with no sets.
    bool no_sets = state.sets.empty();
    ImGui::BeginDisabled(no_sets);
    if (ImGui::Button("Save")) result.save_sets = true;
    ImGui::SameLine();
    if (ImGui::Button("Save as...")) result.save_sets_as = true;
    ImGui::SameLine();
    if (ImGui::Button("Copy set")) result.copy_set = true;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Paste set")) result.paste_set = true;

    // Undo and Redo each follow their own history query, so either can be available without the
    // other.
    ImGui::BeginDisabled(!state.history.can_undo());
    if (ImGui::Button("Undo")) result.undo = true;
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!state.history.can_redo());
    if (ImGui::Button("Redo")) result.redo = true;
    ImGui::EndDisabled();
    // Drawn on the Redo line, only while has_unsaved_changes holds.
    if (has_unsaved_changes(state)) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.35f, 1.0f), "unsaved changes");
    }
}

// Bits per channel of saved PNGs. 16 bits need the float image, which the
// render thread then publishes with the pixels; a retonemap brings it at
// once.
void png_depth_combo(RenderWorker& worker, UiState& state, ControlsResult& result) {
    const char* const depths[] = {"8 bit", "16 bit"};
    // Any stored depth other than 16 shows as "8 bit", and picking maps index 1 to 16 and 0 to 8.
    // So after any pick the depth is 8 or 16.
    int index = state.png_depth == 16 ? 1 : 0;
    ImGui::SetNextItemWidth(5.0f * ImGui::GetFontSize());
    if (ImGui::Combo("##png_depth", &index, depths, 2)) {
        state.png_depth = index == 1 ? 16 : 8;
        // The worker flag is written here directly rather than through the returned result.
        worker.keep_float_image = state.png_depth == 16;
        result.retonemap = true;
    }
}

void scene_section(RenderWorker& worker, UiState& state, ControlsResult& result) {
    ImGui::TextUnformatted("Scene");
    ImGui::SetNextItemWidth(-1.0f);
    // With EnterReturnsTrue, Enter in the path field requests the same load as the Load button.
    if (ImGui::InputText("##path", state.path, kPathCapacity,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        result.load = true;
    }
    // Forces a terminator into the last byte of the fixed buffer, so later C-string use of the
    // path stops inside kPathCapacity.
    state.path[kPathCapacity - 1] = '\0';
    if (ImGui::Button("Browse...")) result.browse = true;
    ImGui::SameLine();
    if (ImGui::Button("Load")) result.load = true;
    ImGui::SameLine();
    if (ImGui::Button("Save PNG")) result.save = true;
    ImGui::SameLine();
    png_depth_combo(worker, state, result);
    work_rows(state, result);

    // Done and target are loaded separately. For done 64 and target 256 the overlay reads "64 /
    // 256 spp"; the 32-byte buffer truncates anything longer.
    int done = worker.samples_done.load();
    int target = worker.samples_target.load();
    char overlay[32];
    std::snprintf(overlay, sizeof overlay, "%d / %d spp", done, target);
    ImGui::ProgressBar(progress_fraction(done, target), ImVec2(-1.0f, 0.0f), overlay);
    ImGui::TextDisabled("%.2f s elapsed   %.1f Msamp/s",
                        elapsed_seconds(worker.start_time.load(), worker.last_time.load()),
                        static_cast<double>(worker.throughput.load()));

    // The set picker appears only with two or more sets. A pick also requests apply, so the chosen
    // set is applied.
    if (state.sets.size() >= 2) {
        std::vector<std::string> names;
        for (const Scene& set : state.sets) names.push_back(set_label(set));
        ImGui::SetNextItemWidth(-1.0f);
        int picked = pick_from("##set", names, state.selected_set);
        if (picked >= 0) {
            state.selected_set = picked;
            result.apply = true;
        }
    }
}

void quality_section(UiState& state, ControlsResult& result) {
    ImGui::Separator();
    ImGui::TextUnformatted("Quality");
    // The slider label text comes from sampling_level_format for the current level, in the range 0
    // to 10.
    std::string format = sampling_level_format(state.sampling_level);
    if (ImGui::SliderInt("sampling level", &state.sampling_level, 0, 10, format.c_str())) {
        result.apply = true;
    }
    const char* precisions[] = {"auto", "single (FP32)", "double (FP64)"};
    // precision_combo_index and precision_from_combo must agree with the order of `precisions`:
    // auto, single, double.
    int choice = precision_combo_index(state.precision);
    if (ImGui::Combo("precision", &choice, precisions, 3)) {
        state.precision = precision_from_combo(choice);
        result.apply = true;
    }
    // Shown only once a non-empty arithmetic text is present.
    if (!state.arithmetic.empty()) ImGui::TextDisabled("renders in %s", state.arithmetic.c_str());
}

void tonemap_section(UiState& state, ControlsResult& result) {
    ImGui::Separator();
    ImGui::TextUnformatted("Tonemap");
    // Tonemap edits request retonemap, not apply. The reset returns both values to 1.0.
    if (ImGui::SliderFloat("exposure", &state.exposure, 0.05f, 8.0f, "%.2f")) {
        result.retonemap = true;
    }
    if (ImGui::SliderFloat("contrast", &state.contrast, 0.1f, 4.0f, "%.2f")) {
        result.retonemap = true;
    }
    if (ImGui::SmallButton("reset tonemap")) {
        state.exposure = 1.0f;
        state.contrast = 1.0f;
        result.retonemap = true;
    }
}

void device_section(UiState& state, const std::vector<std::string>& device_names,
                    ControlsResult& result) {
    ImGui::Separator();
    ImGui::TextUnformatted("Device");
    // "auto" is item 0, so device_names[i] is item i+1, and device_combo_index must answer in that
    // shifted numbering.
    std::vector<std::string> items{"auto"};
    items.insert(items.end(), device_names.begin(), device_names.end());
    int picked = pick_from("##device", items, device_combo_index(device_names, state.device_name));
    if (picked >= 0) {
        // With device_names {"A", "B"}, picking 2 stores "B" and picking 0 stores an empty name
        // for auto.
        state.device_name = picked == 0 ? std::string() : items[static_cast<size_t>(picked)];
        result.apply = true;
    }
}

void animation_section(RenderWorker& worker, UiState& state, float fs, ControlsResult& result) {
    ImGui::Separator();
    ImGui::TextUnformatted("Animation");
    // `frames` is at least 1, so the 1..frames ranges below are never inverted when frame_count is
    // 0. The text still shows the raw count.
    int frames = std::max(state.frame_count, 1);
    ImGui::Text("frame %d / %d", state.current_frame, state.frame_count);
    if (ImGui::SliderInt("##frame", &state.current_frame, 1, frames, "%d")) result.apply = true;
    // Play and Pause only flip `playing`; they request no apply.
    if (ImGui::Button(state.playing ? "Pause" : "Play")) state.playing = !state.playing;
    ImGui::SameLine();
    if (ImGui::SmallButton("|<")) {
        state.current_frame = 1;
        result.apply = true;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton(">|")) {
        state.current_frame = state.frame_count;
        result.apply = true;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(3.5f * fs);
    // A step of 0 hides InputInt's +/- buttons, and every typed value passes through clamp_fps.
    if (ImGui::InputInt("fps", &state.fps, 0, 0)) state.fps = clamp_fps(state.fps);

    ImGui::TextDisabled("range render (PNG sequence)");
    ImGui::PushItemWidth(4.0f * fs);
    // ImGui leaves a drag unbounded when its limits are equal (a single
    // frame), so the range is clamped here as well.
    ImGui::DragInt("##sa", &state.range_a, 0.5f, 1, frames, "a=%d");
    ImGui::SameLine();
    ImGui::DragInt("##sb", &state.range_b, 0.5f, 1, frames, "b=%d");
    ImGui::SameLine();
    ImGui::DragInt("##ss", &state.range_step, 0.5f, 1, frames, "step=%d");
    ImGui::PopItemWidth();
    // With a single frame, all three values are forced to 1. Nothing here orders a against b.
    state.range_a = std::clamp(state.range_a, 1, frames);
    state.range_b = std::clamp(state.range_b, 1, frames);
    state.range_step = std::clamp(state.range_step, 1, frames);

    // While a range render runs, its progress and a cancel button replace both save buttons, so no
    // second range can be started from this panel.
    if (worker.range_active.load()) {
        ImGui::Text("rendering %d / %d", worker.range_frames_done.load(),
                    worker.range_frames_total.load());
        ImGui::SameLine();
        // Cancel is signalled through the worker flag directly.
        if (ImGui::SmallButton("cancel")) worker.range_cancel = true;
    } else {
        if (ImGui::Button("Save range as PNGs")) result.save_range = true;
        ImGui::SameLine();
        if (ImGui::Button("Save range as video")) result.save_video = true;
    }
}

// The centre is edited as digits, so that a deep location keeps every digit;
// at shallow depth a drag moves it too. Either edit goes through the
// location setters, which keep the exact text and the double in step.
void centre_rows(Layer& layer, std::string& hint, ControlsResult& result) {
    // One TrackedRow spans both text fields and the drag, because all three edit the single
    // "center" track.
    TrackedRow row(has_track(layer.tracks, "center"));
    const char* labels[] = {"center.re", "center.im"};
    for (int part = 0; part < 2; ++part) {
        bool imaginary = part == 1;
        // The field shows exact_text built from the double and the kept exact text, so a deep
        // centre keeps its digits.
        std::string text = imaginary ? exact_text(layer.center.im, layer.exact.center_im)
                                     : exact_text(layer.center.re, layer.exact.center_re);
        if (ImGui::InputText(labels[part], &text, ImGuiInputTextFlags_EnterReturnsTrue)) {
            // An empty hint means the text was accepted, and only then is apply set. A rejected
            // text leaves its hint for camera_rows to show, and a later accepted edit clears it.
            hint = edit_center_part(layer, imaginary, text);
            result.apply |= hint.empty();
        }
    }
    if (centre_drags_resolve(layer.magn)) {
        // Speed is 0.01 divided by |magn|, never less than 1e-15. For magn 1e6 it is 1e-8; magn
        // 1e20 would give 1e-22, so the floor of 1e-15 applies; any magn below 1 gives 0.01.
        float speed =
            static_cast<float>(std::max(0.01 / std::max(std::abs(layer.magn), 1.0), 1e-15));
        // The two parts are copied into an array because DragScalarN needs contiguous doubles. The
        // result goes back through set_center, not by assigning layer.center.
        double centre[2] = {layer.center.re, layer.center.im};
        if (ImGui::DragScalarN("center (drag)", ImGuiDataType_Double, centre, 2, speed, nullptr,
                               nullptr, "%.10g")) {
            set_center(layer, {centre[0], centre[1]});
            result.apply = true;
        }
    }
}

void camera_rows(Layer& layer, std::string& hint, ControlsResult& result) {
    centre_rows(layer, hint, result);
    if (!hint.empty()) ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.3f, 1.0f), "%s", hint.c_str());
    {
        TrackedRow row(has_track(layer.tracks, "magn"));
        ImGui::Text("magn %s", shown_magnification(layer).c_str());
        // The value handed to the drag is floored at -30. The change is written through
        // set_magn_log10, never to the layer's magnification directly.
        double v = std::max(magn_log10(layer), -30.0);
        if (drag_double("magn (log10)", &v, 0.05f, "%.4f")) {
            set_magn_log10(layer, v);
            result.apply = true;
        }
    }
    {
        TrackedRow row(has_track(layer.tracks, "angle"));
        // Angle, stretch and skew are dragged in place, and |= keeps an apply already requested by
        // earlier rows.
        result.apply |= drag_double("angle", &layer.angle, 0.5f, "%.3f deg");
    }
    {
        TrackedRow row(has_track(layer.tracks, "stretch"));
        result.apply |= drag_double("stretch", &layer.stretch, 0.005f, "%.4f");
    }
    {
        TrackedRow row(has_track(layer.tracks, "skew"));
        result.apply |= drag_double("skew", &layer.skew, 0.5f, "%.3f deg");
    }
}

void iteration_rows(Layer& layer, ControlsResult& result) {
    TrackedRow row(has_track(layer.tracks, "maxiter"));
    // The slider edits a copy. The layer is written only on change, and max keeps maxiter at least
    // 1 whatever value the slider returns.
    int maxiter = layer.maxiter;
    if (ImGui::SliderInt("maxiter", &maxiter, 50, 100000, "%d", ImGuiSliderFlags_Logarithmic)) {
        layer.maxiter = std::max(maxiter, 1);
        result.apply = true;
    }
}

// A number is dragged and written back as "%.10g"; any other text (a complex
// "re/im", a name) is edited as text and stored when Enter is pressed.
void formula_rows(Layer& layer, ControlsResult& result) {
    // Params are taken by reference, so assigning `value` edits the layer's own entry. PushID(key)
    // keeps equal labels in different layers apart.
    for (auto& [key, value] : layer.formula.params) {
        ImGui::PushID(key.c_str());
        // The track name for a parameter comes from param_track_name(key), not from the key
        // itself.
        TrackedRow row(has_track(layer.tracks, param_track_name(key)));
        ParamRow kind = classify_param(value);
        // Only the parsed copy kind.value is dragged. The stored text is rebuilt through
        // format_param, never edited directly.
        if (kind.numeric) {
            if (drag_double(key.c_str(), &kind.value, 0.01f, "%.10g")) {
                value = format_param(kind.value);
                result.apply = true;
            }
        } else {
            // The text is shown in a 256-byte buffer, so a longer value appears cut short, and
            // confirming with Enter stores the cut text.
            char text[256];
            std::snprintf(text, sizeof text, "%s", value.c_str());
            if (ImGui::InputText(key.c_str(), text, sizeof text,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
                value = text;
                result.apply = true;
            }
        }
        ImGui::PopID();
    }
}

bool solid_colour(const char* label, uint32_t& packed) {
    // Colours are edited as three floats. pack_solid also receives the previous packed value along
    // with the new channels.
    std::array<float, 3> rgb = unpack_solid(packed);
    if (!ImGui::ColorEdit3(label, rgb.data())) return false;
    packed = pack_solid(rgb, packed);
    return true;
}

void coloring_rows(Layer& layer, ControlsResult& result) {
    {
        // Density tracks are looked up on layer.inside and layer.outside, each under "density",
        // not on layer.tracks.
        TrackedRow row(has_track(layer.inside.tracks, "density"));
        result.apply |= drag_double("inside density", &layer.inside_density, 0.01f, "%.4f");
    }
    {
        TrackedRow row(has_track(layer.outside.tracks, "density"));
        result.apply |= drag_double("outside density", &layer.outside_density, 0.01f, "%.4f");
    }
    // The solid colours have no TrackedRow, so they stay editable in animated sets.
    result.apply |= solid_colour("inside solid", layer.inside_solid);
    result.apply |= solid_colour("outside solid", layer.outside_solid);
}

void composite_rows(Layer& layer, ControlsResult& result) {
    {
        TrackedRow row(has_track(layer.tracks, "opacity"));
        result.apply |= ImGui::SliderInt("opacity", &layer.opacity, 0, 100, "%d");
    }
    // kMergeModeNames serves both as the list shown and as the source of the stored name, so the
    // stored mode is always one of its entries.
    int picked = pick_from("mergemode", kMergeModeNames, merge_mode_index(layer.mergemode));
    if (picked >= 0) {
        layer.mergemode = kMergeModeNames[static_cast<size_t>(picked)];
        result.apply = true;
    }
    result.apply |= ImGui::Checkbox("transparent", &layer.transparent);
    result.apply |= ImGui::Checkbox("visible", &layer.visible);
}

void params_section(UiState& state, Scene& set, ControlsResult& result) {
    // An out-of-range selection falls back to 0. That index is valid because draw_controls calls
    // this only for a set with layers.
    if (state.selected_layer < 0 || state.selected_layer >= static_cast<int>(set.layers.size())) {
        state.selected_layer = 0;
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Params");
    // The layer picker appears only with two or more layers; picking a layer requests no apply.
    if (set.layers.size() >= 2) {
        std::vector<std::string> labels;
        for (size_t i = 0; i < set.layers.size(); ++i) {
            labels.push_back(layer_label(i, set.layers[i]));
        }
        ImGui::SetNextItemWidth(-1.0f);
        int picked = pick_from("##layer", labels, state.selected_layer);
        if (picked >= 0) state.selected_layer = picked;
    }
    Layer& layer = set.layers[static_cast<size_t>(state.selected_layer)];
    // Camera starts open; the other headers start collapsed.
    if (ImGui::CollapsingHeader("Camera", ImGuiTreeNodeFlags_DefaultOpen)) {
        camera_rows(layer, state.camera_hint, result);
    }
    if (ImGui::CollapsingHeader("Iter")) iteration_rows(layer, result);
    if (ImGui::CollapsingHeader("Formula")) formula_rows(layer, result);
    if (ImGui::CollapsingHeader("Coloring")) coloring_rows(layer, result);
    if (ImGui::CollapsingHeader("Composite")) composite_rows(layer, result);
}

void error_section(RenderWorker& worker) {
    ImGui::Separator();
    const ErrorParts error = split_error(worker.error_text_copy());
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.4f, 0.4f, 1.0f));
    ImGui::TextWrapped("error: %s", error.summary.c_str());
    ImGui::PopStyleColor();
    // The quoted line keeps its caret only unwrapped, so the details
    // scroll sideways instead.
    if (!error.details.empty() && ImGui::TreeNode("Details")) {
        // Details with two line feeds count as 3 lines, and the count is capped at 20. The child
        // box is one line taller than the counted text.
        const float lines = static_cast<float>(
            std::min<size_t>(20, 1 + std::count(error.details.begin(), error.details.end(), '\n')));
        ImGui::BeginChild("error details",
                          ImVec2(0, (lines + 1) * ImGui::GetTextLineHeightWithSpacing()), true,
                          ImGuiWindowFlags_HorizontalScrollbar);
        // The desktop program loads a fixed-width face second in the atlas.
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        // With a single font in the atlas, the details use the current font.
        ImFont* fixed = atlas->Fonts.Size > 1 ? atlas->Fonts[1] : nullptr;
        if (fixed) ImGui::PushFont(fixed);
        ImGui::TextUnformatted(error.details.c_str(), error.details.c_str() + error.details.size());
        if (fixed) ImGui::PopFont();
        ImGui::EndChild();
        ImGui::TreePop();
    }
    // Clearing error_pending hides this section from the next frame on.
    if (ImGui::SmallButton("dismiss")) worker.error_pending = false;
}

}  // namespace

ControlsResult draw_controls(RenderWorker& worker, UiState& state,
                             const std::vector<std::string>& device_names, float font_size) {
    // Every section only sets flags to true, so a default result means nothing was asked this
    // frame.
    ControlsResult result;
    ImGui::Begin("Controls", nullptr, kPaneWindowFlags);
    // The call order fixes the order in which the sections stack down the pane.
    scene_section(worker, state, result);
    quality_section(state, result);
    tonemap_section(state, result);
    device_section(state, device_names, result);
    if (state.animated) animation_section(worker, state, font_size, result);
    if (!state.sets.empty()) {
        // Kept in range before indexing; with 3 sets, a selection of 5 becomes 2. The guard above
        // keeps the clamp's upper bound from going below 0.
        state.selected_set =
            std::clamp(state.selected_set, 0, static_cast<int>(state.sets.size()) - 1);
        Scene& set = state.sets[static_cast<size_t>(state.selected_set)];
        // params_section indexes layers, so it is called only for a set that has at least one.
        if (!set.layers.empty()) params_section(state, set, result);
    }
    if (worker.error_pending.load()) error_section(worker);
    ImGui::End();
    // The caller acts on the returned flags (load, apply, save and the rest); this function only
    // records them.
    return result;
}

}  // namespace spirelle
