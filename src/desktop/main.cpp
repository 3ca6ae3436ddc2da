// spirelle, the desktop program: one window with the Controls and Render
// panes, driven by an event loop that sleeps until there is something to
// do: input, a wake event from a background thread, an animation tick or a
// time-out. Files are read and written on this thread; all rendering
// happens on the render thread and the range thread, which publish through
// the RenderWorker and push an SDL user event to wake the loop.
//
// Input is queued and fed to ImGui a frame's worth at a time (see
// ui/input_frames.h), so that no press or release is lost between frames.
// Whatever would drop unsaved changes (quitting, loading a file) asks first.
//
// Sections: start-up, one iteration (events, pacing, playback, UI scale,
// image upload, the frame itself, the history), shutdown.
#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/keep_work.h"
#include "app/range_render.h"
#include "app/render_thread.h"
#include "app/render_worker.h"
#include "app/ui_state.h"
#include "desktop/theme.h"
#include "engine/devices.h"
#include "ui/controls_panel.h"
#include "ui/file_dialog.h"
#include "ui/input_frames.h"
#include "ui/pane_layout.h"
#include "ui/render_view.h"
#include "ui/unsaved_prompt.h"

namespace spirelle {
namespace {

constexpr int64_t kMinFrameSpacingNs = 6000000;

// Callable from any thread: SDL_PushEvent is thread-safe.
void push_wake_event() {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

// The mouse as the events fed so far have it: the queue may hold events that
// SDL's own mouse state already includes.
struct FedMouse {
    bool seen = false;  // no position until the first mouse event
    float x = 0.0f;
    float y = 0.0f;
    bool down[3] = {};
    bool pressed[3] = {};  // pressed since the last frame, held for one frame
};

// What would replace the open sets, held while the user answers the
// question about unsaved changes.
struct LeaveRequest {
    enum Kind { quit, load } kind = quit;
    std::string path;  // the file to load
};

// What the loop keeps besides the UiState and the RenderWorker.
struct LoopState {
    SDL_Window* window = nullptr;
    RenderTexture texture;
    float ui_scale = 1.0f;
    PaneLayout layout;
    FileDialog file_dialog;
    std::vector<std::string> device_names;
    int64_t previous_frame_end = 0;  // ns, 0 before the first frame
    bool quit = false;
    bool rescale_pending = false;
    std::deque<SDL_Event> events;  // not yet fed to ImGui
    FedMouse mouse;
    std::optional<LeaveRequest> leaving;  // waits for the answer
    bool ask_now = false;                 // opens the question this frame
    PromptAnswer key_answer = PromptAnswer::none;
    std::optional<LeaveRequest> after_save_as;  // goes on once Save as wrote
    std::string title = "Spirelle";
};

// [SECTION] waiting

int wait_timeout_ms(const UiState& state, const RenderWorker& worker) {
    if (worker.image_ready.load()) return 0;
    if (state.playing && state.animated) return std::max(1, 1000 / std::max(state.fps, 1));
    if (worker.has_scene.load() && worker.samples_done.load() < worker.samples_target.load()) {
        return 250;
    }
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive()) return 100;
    return 500;
}

// [SECTION] keeping the work

void perform(const LeaveRequest& request, LoopState& loop, UiState& state, RenderWorker& worker) {
    if (request.kind == LeaveRequest::quit) {
        loop.quit = true;
        return;
    }
    set_path(state, request.path);
    load_file(state, worker);
}

// Goes ahead at once unless unsaved changes would be lost; then asks.
void leave(LeaveRequest request, LoopState& loop, UiState& state, RenderWorker& worker) {
    if (!has_unsaved_changes(state)) {
        perform(request, loop, state, worker);
        return;
    }
    loop.leaving = std::move(request);
    loop.ask_now = true;
    loop.key_answer = PromptAnswer::none;
}

// Save; a file that Save cannot write into (an image, or none) goes to the
// save dialog. True when the sets are saved now.
bool save_sets(LoopState& loop, UiState& state, RenderWorker& worker) {
    if (state.sets.empty()) return false;
    SaveOutcome outcome = save_work(state, worker);
    if (outcome == SaveOutcome::needs_path) {
        loop.file_dialog.open_for_save(save_as_suggestion(state));
    }
    return outcome == SaveOutcome::saved;
}

void save_sets_as(LoopState& loop, UiState& state) {
    if (!state.sets.empty()) loop.file_dialog.open_for_save(save_as_suggestion(state));
}

void copy_set(UiState& state, RenderWorker& worker) {
    if (std::optional<std::string> text = copy_text(state, worker)) {
        SDL_SetClipboardText(text->c_str());
    }
}

void paste_set(UiState& state, RenderWorker& worker) {
    char* text = SDL_GetClipboardText();
    std::string pasted = text != nullptr ? text : "";
    SDL_free(text);
    paste_sets(state, worker, pasted);
}

void answer_prompt(PromptAnswer answer, LoopState& loop, UiState& state, RenderWorker& worker) {
    if (answer == PromptAnswer::none || !loop.leaving) return;
    LeaveRequest request = *loop.leaving;
    loop.leaving.reset();
    if (answer == PromptAnswer::discard) {
        perform(request, loop, state, worker);
    } else if (answer == PromptAnswer::save) {
        if (save_sets(loop, state, worker)) {
            perform(request, loop, state, worker);
        } else if (loop.file_dialog.is_open()) {
            loop.after_save_as = request;
        }
    }
}

// [SECTION] events

// Our own shortcuts, on every key press fed, whatever ImGui makes of it.
// Editing shortcuts that a text field has too (undo, copy, paste) are left
// to the field while one has the keyboard.
void handle_key(const SDL_KeyboardEvent& key, LoopState& loop, UiState& state,
                RenderWorker& worker) {
    SDL_Keycode sym = key.keysym.sym;
    bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    if (loop.leaving) {
        if (alt && sym == SDLK_s) loop.key_answer = PromptAnswer::save;
        if (alt && sym == SDLK_d) loop.key_answer = PromptAnswer::discard;
        return;
    }
    if (loop.file_dialog.is_open()) return;
    const ImGuiIO& io = ImGui::GetIO();
    if (sym == SDLK_F5 && !io.WantCaptureKeyboard) {
        leave({LeaveRequest::load, state.path}, loop, state, worker);
        return;
    }
    if (!ctrl || alt) return;
    bool editing_text = io.WantTextInput;
    if (sym == SDLK_s && shift) {
        save_sets_as(loop, state);
    } else if (sym == SDLK_s) {
        save_sets(loop, state, worker);
    } else if (editing_text) {
        return;
    } else if (sym == SDLK_z) {
        shift ? redo_edit(state, worker) : undo_edit(state, worker);
    } else if (sym == SDLK_y) {
        redo_edit(state, worker);
    } else if (sym == SDLK_c) {
        copy_set(state, worker);
    } else if (sym == SDLK_v) {
        paste_set(state, worker);
    }
}

// ImGui's SDL backend reads the modifiers from SDL's current state, which
// already includes events still in the queue; the event's own are the ones
// that held when the key went down or up.
void set_modifiers(const SDL_KeyboardEvent& key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = (key.keysym.mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (key.keysym.mod & KMOD_CTRL) != 0;
    io.KeyAlt = (key.keysym.mod & KMOD_ALT) != 0;
    io.KeySuper = (key.keysym.mod & KMOD_GUI) != 0;
}

void note_mouse(const SDL_Event& event, FedMouse& mouse) {
    auto at = [&](int x, int y) {
        mouse.seen = true;
        mouse.x = static_cast<float>(x);
        mouse.y = static_cast<float>(y);
    };
    if (event.type == SDL_MOUSEMOTION) at(event.motion.x, event.motion.y);
    if (event.type != SDL_MOUSEBUTTONDOWN && event.type != SDL_MOUSEBUTTONUP) return;
    at(event.button.x, event.button.y);
    int index = event.button.button == SDL_BUTTON_LEFT     ? 0
                : event.button.button == SDL_BUTTON_RIGHT  ? 1
                : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                           : -1;
    if (index < 0) return;
    bool down = event.type == SDL_MOUSEBUTTONDOWN;
    mouse.down[index] = down;
    mouse.pressed[index] = mouse.pressed[index] || down;
}

void handle_event(const SDL_Event& event, LoopState& loop, UiState& state, RenderWorker& worker) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    note_mouse(event, loop.mouse);
    switch (event.type) {
        case SDL_QUIT:
            loop.quit = true;  // a signal (Ctrl+C in a terminal): no question
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                leave({LeaveRequest::quit, {}}, loop, state, worker);
            }
            if (event.window.event == SDL_WINDOWEVENT_MOVED ||
                event.window.event == SDL_WINDOWEVENT_RESIZED) {
                loop.rescale_pending = true;
            }
            break;
        case SDL_DROPFILE: {
            std::string path = event.drop.file;
            SDL_free(event.drop.file);
            leave({LeaveRequest::load, path}, loop, state, worker);
            break;
        }
        case SDL_KEYDOWN:
            set_modifiers(event.key);
            handle_key(event.key, loop, state, worker);
            break;
        case SDL_KEYUP:
            set_modifiers(event.key);
            break;
        default:
            break;  // wake events only end the wait
    }
}

bool is_modifier(SDL_Scancode key) { return key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI; }

InputChange input_change(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return {InputChange::key, event.key.keysym.scancode, event.type == SDL_KEYDOWN,
                    is_modifier(event.key.keysym.scancode)};
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return {InputChange::button, event.button.button, event.type == SDL_MOUSEBUTTONDOWN};
        case SDL_MOUSEWHEEL:
            return {InputChange::wheel, 0, false};
        default:
            return {};
    }
}

// Waits only while nothing is queued: events kept from the last frame are
// fed without delay.
void gather_events(LoopState& loop, const UiState& state, const RenderWorker& worker) {
    SDL_Event event;
    if (loop.events.empty()) {
        if (!SDL_WaitEventTimeout(&event, wait_timeout_ms(state, worker))) return;
        loop.events.push_back(event);
    }
    while (SDL_PollEvent(&event)) loop.events.push_back(event);
}

void feed_events(LoopState& loop, UiState& state, RenderWorker& worker) {
    FrameInput frame;
    while (!loop.events.empty() && !loop.quit) {
        InputChange change = input_change(loop.events.front());
        if (!frame.admits(change)) break;
        frame.take(change);
        SDL_Event event = loop.events.front();
        loop.events.pop_front();
        handle_event(event, loop, state, worker);
    }
}

// [SECTION] pacing, playback, UI scale

// Keeps iterations at least about 6 ms apart.
void pace_frame(const LoopState& loop) {
    if (loop.previous_frame_end == 0) return;
    int64_t now = monotonic_ns();
    if (now - loop.previous_frame_end >= kMinFrameSpacingNs) return;
    int64_t wait_ms = (loop.previous_frame_end - now + 6999999) / 1000000;
    SDL_Delay(static_cast<Uint32>(std::max<int64_t>(1, wait_ms)));
}

void step_playback(UiState& state, RenderWorker& worker) {
    if (!state.playing || !state.animated || worker.range_active.load()) return;
    int64_t now = monotonic_ns();
    if (state.last_tick != 0 && now - state.last_tick < 1000000000LL / std::max(state.fps, 1)) {
        return;
    }
    state.last_tick = now;
    state.current_frame = state.current_frame >= state.frame_count ? 1 : state.current_frame + 1;
    apply_set(state, worker);
}

void rescale_if_needed(LoopState& loop) {
    if (!loop.rescale_pending) return;
    loop.rescale_pending = false;
    float scale = ui_scale_for(loop.window);
    if (std::abs(scale - loop.ui_scale) <= 0.01f) return;
    load_font(scale);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    apply_dark_theme(scale);
    loop.ui_scale = scale;
}

// [SECTION] image upload

// Re-specifies the texture storage only when the image size changed.
void upload_image(LoopState& loop, UiState& state, RenderWorker& worker) {
    if (!worker.image_ready.exchange(false)) return;
    std::lock_guard<std::mutex> lock(worker.image_lock);
    const SharedImage& image = worker.image;
    if (image.pixels.empty()) return;
    state.arithmetic = image.arithmetic;
    RenderTexture& texture = loop.texture;
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (image.width == texture.width && image.height == texture.height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA,
                        GL_UNSIGNED_BYTE, image.pixels.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, image.pixels.data());
        texture.width = image.width;
        texture.height = image.height;
    }
}

// [SECTION] the frame

// The file dialog is drawn here, so that a file confirmed in it is acted on
// in the same frame. Save as that wrote the sets lets a waiting quit or
// load go on; one that was cancelled drops it.
void draw_file_dialog(LoopState& loop, UiState& state, RenderWorker& worker) {
    std::optional<std::string> chosen = loop.file_dialog.draw(ImGui::GetFontSize());
    bool saving = loop.file_dialog.mode() == FileDialog::Mode::Save;
    if (chosen && !saving) leave({LeaveRequest::load, *chosen}, loop, state, worker);
    if (chosen && saving && save_work_as(state, worker, *chosen) && loop.after_save_as) {
        perform(*loop.after_save_as, loop, state, worker);
    }
    if (!loop.file_dialog.is_open()) loop.after_save_as.reset();
}

// Acts on the Controls panel's requests in their fixed order; at most one
// of load, apply and retonemap.
void act_on_requests(ControlsResult result, LoopState& loop, UiState& state, RenderWorker& worker) {
    if (result.save) save_png(state, worker);
    if (result.save_range) start_range(state, worker);
    if (result.save_video)
        start_range(state, worker, default_kernel_generator(), RangeOutput::video);
    if (result.browse) loop.file_dialog.open(state.path);
    if (result.save_sets) save_sets(loop, state, worker);
    if (result.save_sets_as) save_sets_as(loop, state);
    if (result.copy_set) copy_set(state, worker);
    if (result.paste_set) paste_set(state, worker);
    if (result.undo) undo_edit(state, worker);
    if (result.redo) redo_edit(state, worker);
    draw_file_dialog(loop, state, worker);
    if (result.load) {
        leave({LeaveRequest::load, state.path}, loop, state, worker);
    } else if (result.apply) {
        apply_set(state, worker);
    } else if (result.retonemap) {
        request_retonemap(state, worker);
    }
}

// The mouse that ImGui sees is the one of the events fed, in their order.
// SDL on X11 reports a cached global pointer position that only XInput2 raw
// motion refreshes, and pointers driven through XTEST (VNC servers, xdotool)
// produce none, while the window's own motion events always carry the
// position; before the first of them, SDL's window-relative state stands in.
void use_fed_mouse(LoopState& loop) {
    ImGuiIO& io = ImGui::GetIO();
    FedMouse& mouse = loop.mouse;
    for (int i = 0; i < 3; ++i) {
        io.MouseDown[i] = mouse.down[i] || mouse.pressed[i];
        mouse.pressed[i] = false;
    }
    if (SDL_GetMouseFocus() != loop.window) return;
    if (!mouse.seen) {
        int x = 0;
        int y = 0;
        SDL_GetMouseState(&x, &y);
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
        return;
    }
    io.MousePos = ImVec2(mouse.x, mouse.y);
}

void draw_frame(LoopState& loop, UiState& state, RenderWorker& worker) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    use_fed_mouse(loop);
    ImGui::NewFrame();

    float separator = pane_separator_width(loop.ui_scale);
    update_pane_split(loop.layout, separator);
    place_controls_pane(loop.layout, separator);
    ControlsResult result = draw_controls(worker, state, loop.device_names, ImGui::GetFontSize());
    act_on_requests(result, loop, state, worker);
    place_render_pane(loop.layout, separator);
    if (draw_render_view(state, loop.texture)) apply_set(state, worker);
    if (loop.leaving) {
        std::string name = std::filesystem::path(state.file_path).filename().string();
        PromptAnswer answer = draw_unsaved_prompt(loop.ask_now, name, loop.key_answer);
        loop.ask_now = false;
        loop.key_answer = PromptAnswer::none;
        answer_prompt(answer, loop, state, worker);
    }

    ImGui::Render();
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(loop.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.04f, 0.05f, 0.07f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(loop.window);
    loop.previous_frame_end = monotonic_ns();
}

// [SECTION] the history and the title

// Whatever changed the sets this frame becomes a step of the history.
void note_edits(LoopState& loop, UiState& state) {
    record_edits(state, monotonic_ns());
    std::string title = window_title(state);
    if (title == loop.title) return;
    SDL_SetWindowTitle(loop.window, title.c_str());
    loop.title = std::move(title);
}

std::vector<std::string> device_names_or_none() {
    try {
        return list_device_names();
    } catch (const std::exception&) {
        return {};  // no OpenCL: the combo offers "auto" only
    }
}

// Xlib converts the window title through the C library's character type;
// in the "C" locale a title with a dash beyond ASCII arrives garbled and
// the UTF-8 title is not set at all. Only the character type changes, so
// numbers read and write as before.
void use_utf8_characters() {
    const char* chosen = std::setlocale(LC_CTYPE, "");
    if (chosen == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

// The window with an OpenGL 3.2 core context; false (with the reason on
// standard error) when SDL cannot give one.
bool open_window(LoopState& loop, SDL_GLContext& gl_context) {
    use_utf8_characters();
    // Closing the window asks about unsaved changes first; SDL_QUIT then
    // comes only from signals.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);

    loop.window =
        SDL_CreateWindow("Spirelle", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (loop.window == nullptr) {
        std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    gl_context = SDL_GL_CreateContext(loop.window);
    SDL_GL_MakeCurrent(loop.window, gl_context);
    SDL_GL_SetSwapInterval(1);
    return true;
}

// Dear ImGui with its SDL and OpenGL backends, the theme and the font, and
// the texture that shows the image.
void start_imgui(LoopState& loop, SDL_GLContext gl_context) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keyboard navigation claims the keyboard only while a widget is active,
    // so that F5 reloads unless the user is typing.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavNoCaptureKeyboard;
    register_layout_settings(loop.layout);

    loop.ui_scale = ui_scale_for(loop.window);
    apply_dark_theme(loop.ui_scale);
    load_font(loop.ui_scale);

    ImGui_ImplSDL2_InitForOpenGL(loop.window, gl_context);
    ImGui_ImplOpenGL3_Init("#version 150");

    glGenTextures(1, &loop.texture.id);
    glBindTexture(GL_TEXTURE_2D, loop.texture.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void close_window(LoopState& loop, SDL_GLContext gl_context) {
    glDeleteTextures(1, &loop.texture.id);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();  // writes imgui.ini
    SDL_GL_DeleteContext(gl_context);
    SDL_DestroyWindow(loop.window);
    SDL_Quit();
}

}  // namespace

int run_desktop(int argc, char** argv) {
    // [SECTION] start-up
    LoopState loop;
    SDL_GLContext gl_context = nullptr;
    if (!open_window(loop, gl_context)) return 1;
    start_imgui(loop, gl_context);

    RenderWorker worker(push_wake_event);
    UiState state;
    if (argc > 1 && std::strlen(argv[1]) < kPathCapacity) set_path(state, argv[1]);
    loop.device_names = device_names_or_none();
    std::thread render_thread = start_render_thread(worker);
    if (state.path[0] != '\0') load_file(state, worker);

    // [SECTION] the loop
    while (!loop.quit) {
        gather_events(loop, state, worker);
        feed_events(loop, state, worker);
        pace_frame(loop);
        step_playback(state, worker);
        rescale_if_needed(loop);
        upload_image(loop, state, worker);
        draw_frame(loop, state, worker);
        note_edits(loop, state);
    }

    // [SECTION] shutdown
    for (SDL_Event& event : loop.events) {
        if (event.type == SDL_DROPFILE) SDL_free(event.drop.file);
    }
    stop_background_threads(state, worker, render_thread);
    close_window(loop, gl_context);
    return 0;
}

}  // namespace spirelle

int main(int argc, char** argv) { return spirelle::run_desktop(argc, argv); }
