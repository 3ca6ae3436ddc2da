// Saving parameter sets into existing files.
//
// The reader joins continued lines before it splits a file into blocks, so
// the blocks are found in the joined text and their positions mapped back to
// the file's own bytes; everything outside the replaced block is copied
// byte for byte.
#include "scenefile/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "scenefile/reader.h"

namespace spirelle {

namespace {

// The text with continued lines joined, as the reader joins them, and for
// every byte of it the position of the same byte in the original.
struct JoinedText {
    std::string text;
    std::vector<size_t> origin;
};

JoinedText join_with_origins(const std::string& raw) {
    JoinedText joined;
    joined.text.reserve(raw.size());
    joined.origin.reserve(raw.size() + 1);
    size_t i = 0;
    while (i < raw.size()) {
        size_t line_end = std::string::npos;
        if (raw[i] == '\\') {
            if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                line_end = i + 2;
            } else if (i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n') {
                line_end = i + 3;
            }
        }
        if (line_end == std::string::npos) {
            joined.text += raw[i];
            joined.origin.push_back(i++);
            continue;
        }
        i = line_end;
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    }
    joined.origin.push_back(raw.size());
    return joined;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where one parameter set's block stands in the joined text: from the first
// character of its name (its opening brace when it has none) to its closing
// brace (the end of the text when it is never closed).
struct BlockSpan {
    size_t begin = 0;
    size_t close = 0;
};

std::vector<BlockSpan> parameter_set_spans(const std::string& text) {
    std::vector<BlockSpan> spans;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('{', pos);
        if (open == std::string::npos) break;
        size_t line_start = text.rfind('\n', open);
        size_t header_start =
            line_start == std::string::npos || line_start < pos ? pos : line_start + 1;
        size_t name_begin = header_start;
        while (name_begin < open && is_blank(text[name_begin])) ++name_begin;
        size_t close = find_block_end(text, open + 1);
        bool is_set = text.substr(name_begin, open - name_begin).find(':') == std::string::npos;
        if (is_set) spans.push_back({name_begin, close});
        pos = close + 1;
    }
    return spans;
}

bool uses_crlf(const std::string& text) {
    size_t lf = text.find('\n');
    return lf != std::string::npos && lf > 0 && text[lf - 1] == '\r';
}

std::string with_line_ends(std::string block, bool crlf) {
    while (!block.empty() && (block.back() == '\n' || block.back() == '\r')) block.pop_back();
    if (!crlf) return block;
    std::string out;
    out.reserve(block.size() + block.size() / 16);
    for (char c : block) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

std::string replace_parameter_set(const std::string& file_bytes, int set_index,
                                  const std::string& block) {
    bool crlf = uses_crlf(file_bytes);
    std::string replacement = with_line_ends(block, crlf);
    JoinedText joined = join_with_origins(file_bytes);
    std::vector<BlockSpan> spans = parameter_set_spans(joined.text);
    if (set_index < 0 || static_cast<size_t>(set_index) >= spans.size()) {
        std::string line_end = crlf ? "\r\n" : "\n";
        std::string out = file_bytes;
        if (!out.empty() && out.back() != '\n') out += line_end;
        if (!out.empty()) out += line_end;
        return out + replacement + line_end;
    }
    const BlockSpan& span = spans[static_cast<size_t>(set_index)];
    size_t begin = joined.origin[span.begin];
    size_t end =
        span.close < joined.text.size() ? joined.origin[span.close] + 1 : file_bytes.size();
    return file_bytes.substr(0, begin) + replacement + file_bytes.substr(end);
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
    auto fail = [&path](int error) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    };
    // Writing through a link keeps the link and replaces what it points to.
    std::error_code ec;
    std::string target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    struct stat existing {};
    bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) fail(EISDIR);

    // The bytes go to a new file beside the target, renamed over it only when
    // complete: whatever stops the process, the file is the old one or the
    // new one.
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    int fd = -1;
    while (fd < 0) {
        temporary =
            target + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) fail(errno);
    }
    int error = 0;
    if (exists) fchmod(fd, existing.st_mode & 07777);
    for (size_t done = 0; error == 0 && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        }
    }
    // A full disk may only show when the data is flushed.
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        fail(error);
    }
}

}  // namespace spirelle
