// What the desktop program's main loop keeps between frames: the scene file,
// its parameter sets, the selections and every setting of the Controls
// panel. Only the UI thread touches it; background threads see copies.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/edit_history.h"
#include "scene/model.h"

namespace spirelle {

constexpr size_t kPathCapacity = 1024;

struct UiState {
    char path[kPathCapacity] = {};  // always NUL-terminated
    std::vector<Scene> sets;
    int selected_set = 0;
    int sampling_level = 4;          // 2^level samples per pixel
    int precision = kPrecisionAuto;  // 0 single, 1 double
    // What the shown image's layers rendered with, for the Controls panel.
    std::string arithmetic;
    std::string device_name;  // empty = automatic choice
    float exposure = 1.0f;
    float contrast = 1.0f;
    int current_frame = 1;  // 1-based
    int frame_count = 1;
    int fps = 30;
    bool playing = false;
    int64_t last_tick = 0;  // ns, 0 = no playback step yet
    bool animated = false;  // set by apply_set
    int applied_set = -1;   // the set apply_set handed over last; -1 after a load
    int range_a = 1;
    int range_b = 1;
    int range_step = 1;
    // Bits per channel of "Save PNG" and of range PNGs, 8 or 16; kept for
    // the session only.
    int png_depth = 8;
    std::thread range_thread;
    float zoom = 1.0f;  // Render view magnification, a power of two
    bool reset_pan = true;
    int selected_layer = 0;
    std::string camera_hint;  // why the last centre entry was refused

    // The user's work (app/keep_work.h). file_path is the file the sets were
    // loaded from or last saved to, empty when there is none; saved_sets is
    // what that file holds, by the sets' order in it.
    std::string file_path;
    bool file_holds_sets = false;  // a parameter file, which Save writes into
    std::vector<Scene> saved_sets;
    EditHistory history;
};

// Copies at most kPathCapacity - 1 bytes of `path` into state.path.
void set_path(UiState& state, const std::string& path);

// Nanoseconds of the monotonic clock.
int64_t monotonic_ns();

}  // namespace spirelle
