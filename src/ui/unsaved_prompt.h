// The question asked before unsaved changes would be lost (quitting, loading
// another file, reloading): a modal window with "Save", "Discard" and
// "Cancel".
#pragma once

#include <string>

namespace spirelle {

enum class PromptAnswer { none, save, discard, cancel };

// Draws the question while it is open; `open` opens it this frame. An answer
// given with the keyboard (`key_answer`, read by the main loop) counts like a
// click. Returns the answer on the frame it is given, which closes the window.
PromptAnswer draw_unsaved_prompt(bool open, const std::string& file_name, PromptAnswer key_answer);

}  // namespace spirelle
