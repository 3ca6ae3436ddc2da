/*
 * Turns range text into a FrameRange and lists one shard's frames by position arithmetic alone,
 * without building a list.
 */
#include "app/sequence.h"

#include <algorithm>
#include <cstdio>

namespace spirelle {

std::optional<FrameRange> parse_frame_range(const std::string& text) {
    FrameRange range;
    int consumed = 0;
    // %n records how many characters were read, so text like "1:5:2" (only "1:5" read here) falls
    // through to the three-field form.
    if (std::sscanf(text.c_str(), "%d:%d%n", &range.first, &range.last, &consumed) == 2 &&
        consumed == static_cast<int>(text.size())) {
        return range;
    }
    if (std::sscanf(text.c_str(), "%d:%d:%d%n", &range.first, &range.last, &range.step,
                    &consumed) == 3 &&
        consumed == static_cast<int>(text.size())) {
        range.step = std::max(range.step, 1);
        return range;
    }
    return std::nullopt;
}

ShardFrames::ShardFrames(const FrameRange& range, const Shard& shard)
    : range_(range), shard_(shard) {
    if (range.last < range.first || range.step < 1 || shard.index < 0 || shard.index >= shard.count)
        return;
    // 64-bit: B - A overflows an int for a range across the whole int range.
    int64_t positions = (int64_t{range.last} - range.first) / range.step + 1;
    // For example, 10 positions in shard 1 of 3 give positions 1, 4 and 7: (10 - 1 - 1) / 3 + 1 =
    // 3. An index at or past the position count leaves the size at 0.
    if (shard.index < positions) size_ = (positions - shard.index - 1) / shard.count + 1;
}

int ShardFrames::operator[](int64_t i) const {
    // For example, range 1:20:2 in shard 1 of 3 maps i = 2 to position 7, which is frame 15.
    int64_t position = shard_.index + i * shard_.count;
    return static_cast<int>(range_.first + position * range_.step);
}

}  // namespace spirelle
