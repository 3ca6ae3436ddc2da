/*
 * Draws the unsaved-changes modal on every frame and reports the user's answer. `open` raises it
 * once. After that the popup persists until a button, Escape or the caller's key answer closes it
 * on the same frame the answer is returned.
 */
#include "ui/unsaved_prompt.h"

#include <imgui.h>

namespace spirelle {

constexpr const char* kTitle = "Unsaved changes";

PromptAnswer draw_unsaved_prompt(bool open, const std::string& file_name, PromptAnswer key_answer) {
    if (open) ImGui::OpenPopup(kTitle);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // While the modal is not showing, the result is always none, so a key answer passed then is
    // ignored.
    if (!ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return PromptAnswer::none;
    }
    if (file_name.empty()) {
        ImGui::TextUnformatted("The open sets have unsaved changes.");
    } else {
        ImGui::Text("%s has unsaved changes.", file_name.c_str());
    }
    ImGui::TextUnformatted("Save them before going on?");
    ImGui::Spacing();
    PromptAnswer answer = key_answer;
    if (ImGui::Button("Save")) answer = PromptAnswer::save;
    ImGui::SameLine();
    if (ImGui::Button("Discard")) answer = PromptAnswer::discard;
    ImGui::SameLine();
    // Escape is read here rather than by the caller, and it overrides a key answer given on the
    // same frame.
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        answer = PromptAnswer::cancel;
    }
    ImGui::TextDisabled("Alt+S saves, Alt+D discards, Escape cancels");
    if (answer != PromptAnswer::none) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return answer;
}

}  // namespace spirelle
