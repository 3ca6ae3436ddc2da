// spirelle-cli's outputs for compositing and motion, end to end: 16-bit PNG
// and OpenEXR files that open again, videos checked with ffprobe and
// against their frames with ffmpeg's psnr filter, frames joined by encode,
// and the refusals that leave nothing half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/cli_runner.h"
#include "render_scenes.h"
#include "test_files.h"

extern char** environ;

namespace spirelle {
namespace {

using spirelle::testing::kQuadEntry;
using spirelle::testing::run_cli;
using spirelle::testing::TempDir;
namespace fs = std::filesystem;

// A small zoom along the edge of the set at 12 frames per second: every
// frame differs, with a gradient that changes slowly enough for the colours
// to survive 4:2:0 video as they would at a usual size.
const std::string kZoom = R"(Zoom {
fractal:
  width=128 height=96 frames=6 fps=12
layer:
  opacity=100 mergemode=normal
mapping:
  center=-0.745/0.113@#0L-0.7436/0.1318@#800L magn=20@#0EL120@#800L
formula:
  maxiter=200 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4278190080
outside:
  transfer=linear entry=Smooth density=0.05
gradient:
  smooth=yes index=0 color=6697728 index=100 color=16777215
  index=200 color=39423 index=300 color=1710618
}
)" + kQuadEntry;

// Standard output of a shell command, with its exit status.
std::string shell(const std::string& command, int* status = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = pipe ? pclose(pipe) : -1;
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

bool have_ffmpeg() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

// "nb_read_frames=6,width=64,..." as ffprobe counts them by decoding.
std::string probe(const std::string& video) {
    return shell(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of "
        "default=noprint_wrappers=1 '" +
        video + "'");
}

// ffmpeg's psnr filter over all frames, decoded video against the PNGs, in
// the format it negotiates (the video's YUV 4:2:0). Both streams are
// renumbered frame by frame, so that the video's time base and the images'
// default rate do not pair the wrong frames.
double psnr(const std::string& video, const std::string& frames) {
    const std::string out =
        shell("ffmpeg -v info -nostats -i '" + video + "' -i '" + frames +
              "' -lavfi '[0:v]settb=1/12,setpts=N[a];[1:v]settb=1/12,setpts=N[b];[a][b]psnr' "
              "-f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    if (out.rfind("average:", 0) != 0) return 0;
    if (out.find("inf") != std::string::npos) return 100;
    return std::stod(out.substr(8));
}

bool no_partial_files(const std::string& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().find(".partial-") != std::string::npos) return false;
    }
    return true;
}

class Outputs : public ::testing::Test {
  protected:
    std::string render(const std::string& args) {
        auto result = run_cli("render '" + scene + "' --sampling-level 2 " + args, true);
        status = result.status;
        return result.out;
    }

    // Sequences go into folders that exist, as on a render farm.
    void SetUp() override {
        for (const char* sub : {"f", "shards", "again"})
            fs::create_directory(dir.path() + "/" + sub);
    }

    TempDir dir;
    std::string scene = dir.write("zoom.upr", kZoom);
    int status = -1;
};

TEST_F(Outputs, VideoHoldsEveryFrameAtTheSetsRateAndLooksLikeThem) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe (package ffmpeg) is not installed";
    const std::string video = dir.path() + "/zoom.mp4";
    std::string out = render("--frames 1:6 --video '" + video + "' -o '" + dir.path() + "/f/'");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Wrote " + video + " (6 frames at 12 fps, "), std::string::npos) << out;
    const std::string info = probe(video);
    EXPECT_NE(info.find("width=128\nheight=96"), std::string::npos) << info;
    EXPECT_NE(info.find("r_frame_rate=12/1"), std::string::npos) << info;
    EXPECT_NE(info.find("nb_read_frames=6"), std::string::npos) << info;
    const double db = psnr(video, dir.path() + "/f/zoom_f%04d.png");
    EXPECT_GE(db, 40.0);
    RecordProperty("psnr_db", std::to_string(db));
    RecordProperty("ffprobe", info);
    EXPECT_TRUE(no_partial_files(dir.path()));

    // Without -o no frame files are written.
    for (const auto& entry : fs::directory_iterator(dir.path() + "/f")) fs::remove(entry.path());
    out = render("--frames 2:4 --video '" + video + "'");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(probe(video).find("nb_read_frames=3"), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();

    // Frames rendered elsewhere, joined in order.
    out = render("--frames 1:4 -o '" + dir.path() + "/shards/'");
    ASSERT_EQ(status, 0) << out;
    const std::string joined = dir.path() + "/joined.mkv";
    auto encoded =
        run_cli("encode '" + dir.path() + "/shards/zoom_f%04d.png' '" + joined + "'", true);
    ASSERT_EQ(encoded.status, 0) << encoded.out;
    const std::string joined_info = probe(joined);
    EXPECT_NE(joined_info.find("nb_read_frames=4"), std::string::npos) << joined_info;
    EXPECT_NE(joined_info.find("r_frame_rate=12/1"), std::string::npos) << joined_info;
    EXPECT_GE(psnr(joined, dir.path() + "/shards/zoom_f%04d.png"), 40.0);
}

TEST_F(Outputs, EncodeNamesTheMissingFrameAndWritesNothing) {
    std::string out = render("--frames 1:4 -o '" + dir.path() + "/shards/'");
    ASSERT_EQ(status, 0) << out;
    fs::remove(dir.path() + "/shards/zoom_f0003.png");
    const std::string video = dir.path() + "/joined.mp4";
    auto result =
        run_cli("encode '" + dir.path() + "/shards/zoom_f%04d.png' '" + video + "'", true);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.out.find("encode: frame 3 is missing: " + dir.path() + "/shards/zoom_f0003.png"),
        std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(no_partial_files(dir.path()));
}

TEST_F(Outputs, RefusesWhatCannotBeWrittenBeforeRendering) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"-o out.jpg", "render: unknown output extension .jpg (use .png or .exr)"},
        {"-o out.png --layers", "render: --layers and --exr-type need an .exr output"},
        {"-o out.exr --depth 16", "render: --depth applies to PNG output"},
        {"--video v.mp4", "render: --video needs --frames"},
        {"--frames 3:3 --video v.mp4", "render: a video needs at least two frames"},
        {"--frames 1:4 --video v.mp4 --shard 0/2", "render: a video is not sharded"},
        {"--frames 1:4 --video /nonexistent-dir/v.mp4",
         "video: cannot write /nonexistent-dir/v.mp4: No such file or directory"},
        {"--frames 1:4 --video v.gif", "unknown video extension \".gif\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out = render(c.args);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("Wrote"), std::string::npos) << out;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "zoom.upr") << entry.path();
}

TEST_F(Outputs, SixteenBitAndExrImagesOpenAgainWithTheirSet) {
    const std::string png = dir.path() + "/deep.png";
    const std::string exr = dir.path() + "/linear.exr";
    ASSERT_EQ(run_cli("render '" + scene + "' --frame 2 --depth 16 -o '" + png + "'").status, 0);
    ASSERT_EQ(run_cli("render '" + scene + "' --frame 2 --exr-type float --layers -o '" + exr + "'")
                  .status,
              0);
    EXPECT_NE(shell("file '" + png + "'").find("16-bit/color RGBA"), std::string::npos);
    const std::string from_scene = run_cli("info '" + scene + "' --frame 2").out;
    EXPECT_EQ(run_cli("info '" + png + "'").out, from_scene);
    EXPECT_EQ(run_cli("info '" + exr + "'").out, from_scene);
    // The EXR renders again, as a frame range too, into EXR frames.
    auto again =
        run_cli("render '" + exr + "' --frames 1:2 -o '" + dir.path() + "/again/x.exr'", true);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(fs::exists(dir.path() + "/again/x_f0001.exr"));
    EXPECT_TRUE(fs::exists(dir.path() + "/again/x_f0002.exr"));
}

// SIGINT while a video is encoded: the video is finished with the frames it
// has and renamed into place, so it plays; nothing temporary stays.
TEST_F(Outputs, AnInterruptedVideoIsFinishedUpToItsLastFrame) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe (package ffmpeg) is not installed";
    const std::string video = dir.path() + "/stopped.mp4";
    const std::string frames = dir.path() + "/f/";
    const std::string cli = SPIRELLE_CLI_PATH;
    std::vector<std::string> args = {
        cli,     "render",  scene, "--size", "320x240", "--sampling-level", "2", "--frames",
        "1:400", "--video", video, "-o",     frames};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
    const std::string errors = dir.path() + "/stderr.txt";
    posix_spawn_file_actions_addopen(&streams, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &streams, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&streams);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(frames + "zoom_f0002.png") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGINT);
    int raw = 0;
    waitpid(pid, &raw, 0);
    std::ifstream in(errors);
    const std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGINT) << err;
    EXPECT_NE(err.find("render: " + video + " holds the first "), std::string::npos) << err;
    ASSERT_TRUE(fs::exists(video)) << err;
    int written = 0;
    for (const auto& entry : fs::directory_iterator(frames))
        written += entry.path().extension() == ".png";
    const std::string info = probe(video);
    EXPECT_NE(info.find("nb_read_frames=" + std::to_string(written)), std::string::npos)
        << info << " frames on disk: " << written;
    EXPECT_TRUE(no_partial_files(dir.path()));
}

}  // namespace
}  // namespace spirelle
