/*
 * Tests the writer that turns read Scenes back into parameter-set text. Most cases read a text as
 * a file, write each set, read the written text again from the same folder, and require the two
 * Scenes to compare equal. round_trip and read_back carry that path, and RoundTrip keeps all three
 * stages so that a failure can print the written text. Further tests cover the repository's own
 * .upr files, values chosen to break quoting and keyframes, hidden-layer positions, defaults,
 * exact location digits, compression of sets that would not scan back, and the formula entries a
 * set needs in order to read without the formula files.
 */
#include "scenefile/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "scenefile/compressed.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

namespace fs = std::filesystem;
using spirelle::testing::TempDir;

// Every parameter file of the source tree, build trees left out.
std::vector<fs::path> repository_parameter_files() {
    std::vector<fs::path> files;
    // The walk starts at SPIRELLE_SOURCE_DIR and finds every .upr file beneath it.
    const fs::path root(SPIRELLE_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        // rfind(name, 0) == 0 tests for a prefix, so folders starting with build and hidden
        // folders such as .git are not entered.
        if (it->is_directory() && (name.rfind("build", 0) == 0 || name.front() == '.')) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && it->path().extension() == ".upr") {
            files.push_back(it->path());
        }
    }
    return files;
}

// Reads a written text as a file in `dir` would be read.
Scene read_back(const std::string& text, const std::string& dir) {
    std::vector<Scene> scenes = load_parameter_text(text, dir);
    // Exactly one set must come back, because a writer that split the block or lost it would give
    // a different count.
    if (scenes.size() != 1) throw std::logic_error("expected one set in:\n" + text);
    return scenes[0];
}

TEST(WriteParameterSet, EverySetOfTheRepositoryReadsBackEqual) {
    size_t sets = 0;
    std::vector<fs::path> files = repository_parameter_files();
    // At least five files must be found, so that a walk finding nothing cannot pass with no
    // comparisons.
    ASSERT_GE(files.size(), 5u);
    for (const fs::path& file : files) {
        std::vector<Scene> scenes;
        try {
            scenes = load_parameter_file(file.string());
        } catch (const std::runtime_error& e) {
            continue;  // files that fail on purpose
        }
        // Each set is read back from its file's own folder, just as the file itself was read.
        const std::string dir = file.parent_path().string();
        for (const Scene& scene : scenes) {
            // The self-contained text also carries formula entries, yet read_back still finds one
            // set because entries are not sets.
            const std::string text = write_self_contained(scene);
            EXPECT_EQ(read_back(text, dir), scene) << file << " set " << scene.name << "\n" << text;
            ++sets;
        }
    }
    // At least 14 sets across all readable files must have been compared.
    EXPECT_GE(sets, 14u);
}

// Reads a text as a file, writes each set and reads it back from the same
// folder; the written text must read back to the set it was written from.
struct RoundTrip {
    // Sets as load_parameter_file read them.
    std::vector<Scene> read;
    // The text written for each set, index-aligned with read.
    std::vector<std::string> written;
    // Each written text read again from the same folder.
    std::vector<Scene> read_back;
};

RoundTrip round_trip(const std::string& text) {
    TempDir dir;
    RoundTrip trip;
    // load_parameter_file reads from disk, so the text is stored in a fresh folder first and
    // relative formula names resolve there.
    trip.read = load_parameter_file(dir.write("scene.upr", text));
    for (const Scene& scene : trip.read) {
        trip.written.push_back(write_self_contained(scene));
        trip.read_back.push_back(read_back(trip.written.back(), dir.path()));
    }
    return trip;
}

// Two entries that the set names; M declares the defaults bailout=4.0 and power=2, which
// DefaultsAreWrittenOnlyWhenChanged relies on.
const char kEntries[] =
    "F.ufm:M {\ninit:\nz = 0\nloop:\nz = z*z + #pixel\nbailout:\n|z| < @bailout\n"
    "default:\nfloat param bailout\ndefault = 4.0\nendparam\nint param power\ndefault = 2\n"
    "endparam\n}\n"
    "F.ucl:C {\nfinal:\n#index = 0\n}\n";

// One set with one layer that names the formula and coloring above, plus the
// given section lines.
std::string one_layer(const std::string& lines) {
    // The given lines follow the inside section, so a case can open a new section such as fractal:
    // or mapping: in the same set.
    return "S {\nlayer:\nformula:\nfilename=F.ufm entry=M\ninside:\nfilename=F.ucl entry=C\n" +
           lines + "\n}\n" + kEntries;
}

TEST(WriteParameterSet, TrickyValuesReadBackEqual) {
    // Each fragment stresses quoting, keyframe syntax (value@#position with flags such as L, SS,
    // NN, E), numbers past the ends of the double range, or duplicate keys. Only equality after
    // the round trip is required, never any particular written text.
    const std::pair<const char*, std::string> cases[] = {
        {"blanks in a title", "fractal:\ntitle=\"two  words \" credits=\"a\tb\""},
        {"semicolon and braces", "layer:\ncaption=\"a;b {c}\" note=x;y"},
        {"value ending in a colon", "layer:\ncaption=\"Part:\" other=b: x=1"},
        {"value ending in a backslash", "layer:\ncaption=\"dir\\\" path=C:\\ x=1"},
        {"empty values", "layer:\ncaption= other=\"\"\nformula:\np_note=\"\""},
        {"quote inside a bare value", "layer:\ncaption=a\"b other=a\"b:"},
        {"unread keys of every section",
         "mapping:\nzoom=3\nformula:\nextra=1 p_=2 x_y=3\ninside:\nrepeat=no tone=4\n"
         "outside:\nrepeat=no shade=5\ntransform:\nentry=T enabled=no color=6\n"},
        {"parameter with blanks and keyframes", "formula:\np_seed=\"0.1/0.2 @#0L 0.3/0.4@#160\""},
        {"trailing keyframe at position 0", "mapping:\nangle=\"1@#10 7  \""},
        {"keyframe values that are empty", "mapping:\nskew=@#0L@#100"},
        {"keyframe without a position", "mapping:\nstretch=1@#x"},
        {"keyframe value with a quote", "mapping:\nangle=1\"x@#0L2\"z"},
        {"keyframe flags and odd positions",
         "mapping:\nangle=1@#-20.5SS2@#.5NN3@#+7E4@#00012.50L5@#-"},
        {"huge and tiny positions",
         "mapping:\nangle=1@#" + std::string(400, '9') + "L2@#0." + std::string(400, '0') + "1"},
        {"animated layer values",
         "layer:\nopacity=10@#0L90@#160\nformula:\nmaxiter=10@#0L20@#160\n"
         "outside:\ndensity=1@#0L2@#160 p_k=1@#0L2@#160"},
        {"imaginary part only", "mapping:\ncenter=/0.25"},
        {"real part only", "mapping:\ncenter=0.5"},
        {"zero centre and tiny magnification", "mapping:\ncenter=0/0 magn=1e-400"},
        {"underflowing values that are ignored", "mapping:\nangle=1e-400 magn=1e-999"},
        {"a key given twice in different case", "formula:\nP_power=2@#0L4@#160 p_power=3"},
        {"defaults named by the file", "formula:\np_bailout=4.0"},
        {"everything off its default",
         "layer:\nmergemode=Add transparent=yes\nmapping:\nangle=-0 stretch=2 skew=1e300\n"
         "inside:\ntransfer=sqrt density=3 solid=-1\noutside:\ntransfer=none solid=7\n"
         "gradient:\nsmooth=no index=-5 color=-1 index=405 color=16777216\n"
         "opacity:\nsmooth=no index=1 opacity=300 index=2 opacity=abc"},
    };
    for (const auto& [what, lines] : cases) {
        RoundTrip trip = round_trip(one_layer(lines));
        // ASSERT stops the case before [0] could index an empty vector.
        ASSERT_EQ(trip.read_back.size(), 1u) << what;
        EXPECT_EQ(trip.read_back[0], trip.read[0]) << what << "\n" << trip.written[0];
    }
}

// The texts that the reader's own tests read.
TEST(WriteParameterSet, ReaderTestTextsReadBackEqual) {
    const std::string texts[] = {
        "set {\nlayer:\nopacity=55 mergemode=Subtract transparent=yes\n"
        "mapping:\ncenter=-0.5/0.25 magn=1e5 angle=30 stretch=2 skew=abc\n"
        "formula:\nmaxiter=1000 filename=Std.ufm entry=Mandel p_Power=3 P_seed=0.1/0.2 "
        "f_fn1=sin\ninside:\ntransfer=sqrt filename=Std.ucl entry=Solid solid=255 density=2 "
        "p_x=1\noutside:\ntransfer=log repeat=no entry=Smooth solid=oops\n}\n"
        "Std.ufm:Mandel {\nloop:\nz = z*z + #pixel\n}\nStd.ucl:Solid {\nfinal:\n#index = 0\n}\n",
        "set {\nlayer:\nmapping:\nmagn=1.5@#0L2.5@#100L center=0/0@#0L1/1@#100L\n"
        "formula:\np_power=2@#0L4@#100L\noutside:\ndensity=1@#0L2@#100L p_shift=0@#0L1@#100L\n"
        "transform:\nentry=Rot p_angle=0@#0L90@#100L\n}\nX.uxf:Rot {\ntransform:\n#pixel = "
        "#pixel\n}\n",
        "set {\nlayer:\ntransform:\nentry=A enabled=no\ntransform:\nentry=B enabled=no p_k=1 "
        "f_g=cos\n}\n",
        "; comment line\nFirst {\nfractal:\nwidth=320 height=200 frames=12 fps=x\n"
        "layer:\nopacity=10\nlayer:\nvisible=no\nlayer:\nopacity=30\n}\n"
        "Std.ufm:Julia(XAXIS) { init: z=0 }\nSecond {\nformula:\nmaxiter=5\nmapping:\nmagn=3\n}\n",
        "s {\nmapping:\nmagn=7\nlayer:\n; comment\nformula:\nmaxiter=9\n"
        "layer :\nopacity=11\nlayer:\nfractal:\nwidth=10\n}\n",
        "s {\nlayer:\nmapping:\nmagn=1\\\n    23\n}\n",
        "set {\nlayer:\nmapping:\ncenter=-7.123456789012345678901E-01/+0001e-20 magn=4.5e+11\n}\n",
        "set {\nlayer:\nmapping:\ncenter=0.1234abc/2x magn=1e-400\nlayer:\nmapping:\n"
        "center=1e999/-inf\n}\n",
    };
    for (const std::string& text : texts) {
        RoundTrip trip = round_trip(text);
        ASSERT_EQ(trip.read_back.size(), trip.read.size()) << text;
        for (size_t i = 0; i < trip.read.size(); ++i) {
            // A part that is no decimal literal ("0.1234abc") is written with
            // the digits of its double, which are then its exact text.
            Scene expected = trip.read[i];
            for (Layer& layer : expected.layers) {
                // A centre part that is finite, non-zero and has no exact text gets one, because
                // the written file now spells out its double. For example, 0.1234abc reads as
                // 0.1234 with no exact text, is written as the digits of that double, and is
                // reread with that text. Zero and non-finite parts stay without one.
                for (auto [value, exact] : {std::pair{layer.center.re, &layer.exact.center_re},
                                            std::pair{layer.center.im, &layer.exact.center_im}}) {
                    if (exact->empty() && std::isfinite(value) && value != 0.0)
                        *exact = exact_text(value, "");
                }
            }
            EXPECT_EQ(trip.read_back[i], expected) << text << "\n" << trip.written[i];
        }
    }
}

TEST(WriteParameterSet, InvisibleLayersStayWhereTheyStood) {
    // The three invisible layers stand first, between the two visible ones and last; the middle
    // one also carries magn=3.
    RoundTrip trip = round_trip(
        "S {\nlayer:\nvisible=no caption=first\nlayer:\ncaption=a\nlayer:\nvisible=no "
        "caption=middle\nmapping:\nmagn=3\nlayer:\ncaption=b\nlayer:\nvisible=no "
        "caption=last\n}\n");
    const Scene& scene = trip.read[0];
    // Invisible layers are held apart from layers, each with a position equal to the number of
    // visible layers before it: 0, 1 and 2 here.
    ASSERT_EQ(scene.layers.size(), 2u);
    ASSERT_EQ(scene.hidden_layers.size(), 3u);
    EXPECT_EQ(scene.hidden_layers[0].position, 0u);
    EXPECT_EQ(scene.hidden_layers[1].position, 1u);
    EXPECT_EQ(scene.hidden_layers[1].layer.magn, 3.0);
    EXPECT_EQ(scene.hidden_layers[2].position, 2u);
    EXPECT_EQ(trip.read_back[0], scene);
    const std::string& text = trip.written[0];
    const size_t order[] = {text.find("first"), text.find("caption=a"), text.find("middle"),
                            text.find("caption=b"), text.find("last")};
    // The offsets of the captions must rise, which shows that each hidden layer is written back
    // between the same visible neighbours.
    for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(order[i - 1], order[i]) << text;

    // A layer that an edit made invisible is written as invisible.
    Scene edited = scene;
    edited.layers[0].visible = false;
    // Hiding visible layer 0 moves it into hidden_layers on reread, leaving 1 visible layer and 4
    // hidden ones.
    Scene reread = read_back(write_parameter_set(edited), ".");
    EXPECT_EQ(reread.layers.size(), 1u);
    EXPECT_EQ(reread.hidden_layers.size(), 4u);
}

TEST(WriteParameterSet, UnknownSectionsAndLinesBeforeAnyHeader) {
    // Pairs before any header go under the key "". "layer :" with a blank is an unknown section
    // kept under "layer ". Repeated render: sections are joined in order. In NoLayers, mapping:
    // with no layer before it is also kept as unknown. Each kept pair begins with a blank.
    RoundTrip trip = round_trip(
        "S {\nloose=1 words\nfractal:\nwidth=10\nlayer :\nspaced=1\nrender:\nthreads=4\n"
        "layer:\nother:\nkey=\"a b\"\nrender:\nmore=2\n}\nNoLayers {\nmapping:\nmagn=3\n"
        "gradient:\nindex=0 color=1\n}\n");
    ASSERT_EQ(trip.read.size(), 2u);
    EXPECT_EQ(trip.read[0].other_sections.at("render"), " threads=4 more=2");
    EXPECT_EQ(trip.read[0].other_sections.at(""), " loose=1 words");
    EXPECT_EQ(trip.read[0].other_sections.at("layer "), " spaced=1");
    EXPECT_EQ(trip.read[1].other_sections.at("mapping"), " magn=3");
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(trip.read_back[i], trip.read[i]) << trip.written[i];
}

TEST(WriteParameterSet, DefaultsAreWrittenOnlyWhenChanged) {
    // power is named in the set, while bailout is filled only from the entry's default, so
    // defaulted records bailout=4.0 alone.
    RoundTrip trip = round_trip(one_layer("formula:\np_power=2"));
    const Scene& scene = trip.read[0];
    EXPECT_EQ(scene.layers[0].formula.params.at("bailout"), "4.0");
    EXPECT_EQ(scene.layers[0].formula.defaulted,
              (std::map<std::string, std::string>{{"bailout", "4.0"}}));
    std::string set = write_parameter_set(scene);
    EXPECT_EQ(set.find("p_bailout"), std::string::npos) << set;
    EXPECT_NE(set.find("p_power=2"), std::string::npos) << "named by the file" << set;

    Scene edited = scene;
    // Once bailout differs from its default it must be written, even though defaulted still lists
    // it.
    edited.layers[0].formula.params["bailout"] = "8";
    set = write_parameter_set(edited);
    EXPECT_NE(set.find("p_bailout=8"), std::string::npos) << set;
}

// Digits that do not repeat with a short period.
std::string digits(size_t count, unsigned seed) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        // The linear congruential step of the classic rand; bits 16 and up are taken because its
        // low bits repeat with short periods.
        seed = seed * 1103515245u + 12345u;
        out += static_cast<char>('0' + (seed >> 16) % 10);
    }
    // Ending every string in 3 keeps a trailing 0 from being dropped while the value stays the
    // same.
    out.back() = '3';
    return out;
}

TEST(WriteParameterSet, ExactLocationsKeepEveryDigit) {
    // 150 and 220 fractional digits and a 40-digit mantissa with exponent 205 are far beyond what
    // a double holds.
    const std::string re = "-0.7" + digits(150, 1);
    const std::string im = "0.1" + digits(220, 2);
    const std::string magn = "3." + digits(40, 3) + "e205";
    // The second layer makes the same long parts into a track, with keyframes at 0 (L) and 160
    // (SS).
    RoundTrip trip = round_trip(one_layer("mapping:\ncenter=" + re + "/" + im + " magn=" + magn +
                                          "\nlayer:\nmapping:\ncenter=" + re + "/0@#0L" + im + "/" +
                                          re + "@#160SS"));
    const Scene& scene = trip.read[0];
    EXPECT_EQ(scene.layers[0].exact.center_re, re);
    EXPECT_EQ(trip.read_back[0], scene);
    EXPECT_EQ(trip.read_back[0].layers[0].exact.center_im, im);
    EXPECT_EQ(trip.read_back[0].layers[0].exact.magn, magn);

    // A location that an edit computed in double precision is written with
    // the digits of its double.
    Scene edited = scene;
    // set_center and set_magn stand for an edit computed in doubles; the new location is then
    // written with its double's digits, which for 0.1 are "0.1".
    set_center(edited.layers[0], {-0.75, 0.1});
    set_magn(edited.layers[0], 2.5e10);
    const Layer reread = read_back(write_self_contained(edited), ".").layers[0];
    EXPECT_EQ(reread.center.re, -0.75);
    EXPECT_EQ(reread.center.im, 0.1);
    EXPECT_EQ(reread.magn, 2.5e10);
    EXPECT_EQ(reread.exact.center_im, "0.1");
}

// Magnifications at and beyond the end of the doubles are written with the
// digits they were read with, also as keyframes of a track.
TEST(WriteParameterSet, MagnificationsBeyondTheDoublesReadBackExactly) {
    for (const std::string magn :
         {"1e308", "1e309", "1e5000", "2.7182818284590452353602874713526624977572e1234"}) {
        SCOPED_TRACE(magn);
        RoundTrip trip = round_trip(one_layer("mapping:\nmagn=" + magn +
                                              "\nlayer:\nmapping:\n"
                                              "magn=1@#0L" +
                                              magn + "@#160"));
        EXPECT_EQ(trip.read[0].layers[0].exact.magn, magn);
        EXPECT_EQ(trip.read_back[0], trip.read[0]);
        EXPECT_EQ(trip.read_back[0].layers[0].exact.magn, magn);
    }
}

TEST(WriteParameterSet, CompressedSetsAreWrittenPlain) {
    const std::string body = "\nlayer:\nmapping:\nmagn=5\n";
    // The set is read from a compressed body; the written text must contain no "::", which the
    // compressed form carries.
    RoundTrip trip = round_trip("S {" + compress_block(body) + "}\n");
    EXPECT_EQ(trip.read[0].layers[0].magn, 5.0);
    EXPECT_EQ(trip.written[0].find("::"), std::string::npos) << trip.written[0];
    EXPECT_EQ(trip.read_back[0], trip.read[0]);
}

// Kept values may hold a brace that, once the pairs are reordered, would end
// the block early; such a set is written compressed and still reads back.
TEST(WriteParameterSet, SetThatWouldNotScanBackIsCompressed) {
    // Each brace sits in a value with an unpaired quote, so in the writer's order a } could close
    // the block early.
    RoundTrip trip = round_trip("S {\nlayer:\nz={a\"\nfractal:\na=}b\"\n}\n");
    EXPECT_EQ(trip.read[0].fractal_unread.at("a"), "}b\"");
    EXPECT_EQ(trip.read[0].layers[0].layer_unread.at("z"), "{a\"");
    EXPECT_NE(trip.written[0].find("::"), std::string::npos) << trip.written[0];
    EXPECT_EQ(trip.read_back[0], trip.read[0]);
}

TEST(WriteParameterSet, OneBlockWithTheSetsName) {
    Scene scene;
    // split_blocks must find a single block, whose name has { and : replaced by _ while } is kept.
    scene.name = "Blue {spiral}: take 2";
    std::vector<NamedBlock> blocks = split_blocks(write_parameter_set(scene));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "Blue _spiral}_ take 2");
}

TEST(CompressBlock, DecodesToTheSameBytesAndText) {
    // Sizes 0 to 11 cover every remainder modulo 3, the base64 group size; i*97+200 wraps as
    // uint8_t.
    for (size_t size = 0; size < 12; ++size) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(i * 97 + 200));
        EXPECT_EQ(decode_base64_variant(encode_base64_variant(bytes)), bytes) << size;
    }
    // The cases are empty text, one character, the characters the block scanner treats specially,
    // and 100000 digits for a long stream.
    const std::string texts[] = {"", "a", "line\\\nnext { } ; \"q\n", digits(100000, 4)};
    for (const std::string& text : texts) {
        std::string body = compress_block(text);
        EXPECT_EQ(body.find_first_of("{};\"\\"), std::string::npos);
        EXPECT_EQ(decompress_block(body), text) << text.substr(0, 20);
    }
}

TEST(WriteFormulaEntries, EveryNamedEntryOnceAndTheSetRendersWithoutFormulaFiles) {
    TempDir source;
    // F.ufm receives only the M entry, cut off where the F.ucl entry begins.
    source.write("F.ufm", std::string(kEntries).substr(0, std::string(kEntries).find("F.ucl")));
    source.write("F.uxf",
                 "T {\ntransform:\n#pixel = #pixel * @k + \\\n  0\ndefault:\nfloat param k\n"
                 "default = 2\nendparam\n}\nOff {\ntransform:\n#pixel = 0\n}\n");
    // Both layers name F.ufm:M and F.uxf:T, a disabled transform names F.uxf:Off, and outside
    // gives an entry with no file.
    const std::string set =
        "S {\nlayer:\nformula:\nfilename=F.ufm entry=M\noutside:\nentry=Smooth\n"
        "transform:\nfilename=F.uxf entry=T\ntransform:\nfilename=F.uxf entry=Off enabled=no\n"
        "layer:\nformula:\nfilename=F.ufm entry=M\ntransform:\nfilename=F.uxf entry=T\n}\n";
    const Scene scene = load_parameter_file(source.write("s.upr", set))[0];
    const std::string entries = write_formula_entries(scene);
    std::vector<NamedBlock> blocks = split_blocks(join_continued_lines(entries));
    // Only M and T are written, once each, in first-use order: the repeat is not written again,
    // the disabled Off is left out, and Smooth, which has no file, is not required.
    ASSERT_EQ(blocks.size(), 2u) << entries;
    EXPECT_EQ(blocks[0].name, "F.ufm:M");
    EXPECT_EQ(blocks[1].name, "F.uxf:T");
    EXPECT_NE(entries.find("::"), std::string::npos) << "the continued line needs compression";

    TempDir empty;
    unsetenv("SPIRELLE_FORMULAS");
    // With SPIRELLE_FORMULAS unset and an empty folder, the set must read back equal from only the
    // entries its own text carries.
    EXPECT_EQ(read_back(write_self_contained(scene), empty.path()), scene);
}

TEST(WriteFormulaEntries, UnresolvedEntryIsAnError) {
    // Layer 1 names entry M with no file and layer 2 names Gone.uxf, which is absent; only the
    // second is reported, with layers counted from 1.
    Scene scene = load_parameter_text(
        "S {\nlayer:\nformula:\nentry=M\nlayer:\ntransform:\nfilename=Gone.uxf entry=T\n}\n" +
            std::string(kEntries),
        ".")[0];
    try {
        write_formula_entries(scene);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "entry 'Gone.uxf:T' of layer 2 is not resolved");
    }
}

}  // namespace
}  // namespace spirelle
