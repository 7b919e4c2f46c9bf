// The recorder against its floors: the launcher recording one whole turn
// (512 pictures), as a process, against giflib alone encoding the same GIF
// frames (the same changed rectangles, delays and palette) and libpng alone
// writing the same 512 indexed PNGs. The inputs of the floors are read back
// from a recording made before the timing starts; the floor's GIF is checked
// to be the recorder's to the byte. The MP4 of the same turn against the
// ffmpeg program encoding the recording's PNGs with the same settings.
// Prints the ratios at the end.
#include <dirent.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// The launcher's --frames argument, the numbered PNGs read back and the libpng loop share this
// count, so both sides of a ratio handle the same pictures. The labels printed by main spell out
// 512 themselves and have to change with it.
constexpr int kPictures = 512;

// The directory is made on the first call and kept in a static, so later calls name the same
// place. mkdtemp writes the final name over the X's, which is why the pattern is a writable array
// and not a literal pointer.
std::string Scratch() {
  static std::string dir = [] {
    char pattern[] = "/tmp/unchained-recorder-bench-XXXXXX";
    return std::string(mkdtemp(pattern) != nullptr ? pattern : "/tmp");
  }();
  return dir;
}

// The path goes through a shell inside single quotes, so it must hold no single quote itself. With
// -f a path that does not exist counts as removed, which lets callers clear a directory before its
// first use.
void RemoveTree(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path.c_str());
}

// Runs a program (by its path, or found on PATH) in the scratch directory;
// its wall time in seconds, or a negative number when it failed.
double RunProgram(std::string binary, std::vector<std::string> args) {
  // The clock starts before the fork, so process creation, program loading and exit are part of
  // the time returned.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Only the child changes directory: relative names in the arguments, such as ref.gif, land in
    // the scratch directory while the benchmark stays where it was. _exit leaves without running
    // the parent's exit handlers or flushing its copied output buffers.
    if (chdir(Scratch().c_str()) != 0) _exit(121);
    std::freopen("/dev/null", "w", stderr);
    // execvp wants a null-terminated array of writable strings. The pointers lead into the
    // by-value parameters, which outlive the call.
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp could not start the program; the non-zero status becomes -1 in the
    // parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal fails WIFEXITED and so counts as a failure too, even though it has
  // no exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The child changes directory before it starts the launcher, so a path with a slash in it has to
// be absolute.
double RunLauncher(std::vector<std::string> args) {
  return RunProgram(UNCHAINED_LAUNCHER, std::move(args));
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- The recording the floors start from --------------------------------

struct GifFrame {
  // The changed rectangle, placed within the GIF's screen; pixels holds width * height indices,
  // row after row without padding.
  int left, top, width, height;
  GifByteType extension[4];  // the graphics control block as written
  std::vector<GifByteType> pixels;
};
struct PngPicture {
  std::vector<uint8_t> pixels;  // 320x200 indices
};
// Filled once by TheReference and read-only afterwards. ok is set last, so a failure at any step
// leaves it false, and users test it before touching the rest.
struct Reference {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<GifColorType> palette;
  std::vector<GifFrame> gif;
  std::string gifBytes;
  std::vector<PngPicture> pngs;
  // Each ReadPng call overwrites this, so it ends up holding the last picture's palette, which
  // LibpngAlone then writes into all its files.
  png_color pngPalette[256];
};

// Appends one picture to ref.pngs. It expects 320x200 at 8 bits an index with a palette of 256
// entries: the row stride, the row count and the size of the palette copy are fixed to that.
bool ReadPng(const std::string& path, Reference& ref) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handlers given, libpng reports a failure by jumping back here with a non-zero
  // value, so this branch is the clean-up for the libpng calls below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  PngPicture picture;
  picture.pixels.resize(320 * 200);
  for (int y = 0; y < 200; ++y) png_read_row(png, picture.pixels.data() + y * 320, nullptr);
  png_colorp palette = nullptr;
  int entries = 0;
  png_get_PLTE(png, info, &palette, &entries);
  // The palette pointer leads into memory that libpng owns, so the copy has to come before the
  // read struct is destroyed.
  std::memcpy(ref.pngPalette, palette, sizeof ref.pngPalette);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  ref.pngs.push_back(std::move(picture));
  return true;
}

// The first call makes the recording and later calls return the same object, a failed one
// included, with no second try. Benchmarks call it ahead of their loops to keep this work out of
// the timing. One launcher run writes both the GIF and the PNGs, so the two floors start from the
// same pictures.
const Reference& TheReference() {
  static Reference ref = [] {
    Reference r;
    RemoveTree(Scratch() + "/ref");
    if (RunLauncher(
            {"--record", "ref.gif", "--png", "ref", "--frames", std::to_string(kPictures)}) < 0)
      return r;
    r.gifBytes = ReadAll(Scratch() + "/ref.gif");
    int error = 0;
    GifFileType* f = DGifOpenFileName((Scratch() + "/ref.gif").c_str(), &error);
    // DGifSlurp decodes the whole file into memory owned by f; what the floors need is copied out
    // before DGifCloseFile frees it.
    if (f == nullptr || DGifSlurp(f) != GIF_OK) return r;
    r.width = f->SWidth;
    r.height = f->SHeight;
    r.palette.assign(f->SColorMap->Colors, f->SColorMap->Colors + f->SColorMap->ColorCount);
    for (int i = 0; i < f->ImageCount; ++i) {
      const SavedImage& image = f->SavedImages[i];
      GifFrame frame{image.ImageDesc.Left,
                     image.ImageDesc.Top,
                     image.ImageDesc.Width,
                     image.ImageDesc.Height,
                     {},
                     {}};
      // giflib keeps the extension blocks that precede an image with that image. The graphics
      // control block, which carries the delay, is kept as its four raw bytes so that EncodeGif
      // can write it back unchanged; a frame without one keeps zeros.
      for (int e = 0; e < image.ExtensionBlockCount; ++e) {
        if (image.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE) {
          std::memcpy(frame.extension, image.ExtensionBlocks[e].Bytes, 4);
        }
      }
      frame.pixels.assign(image.RasterBits, image.RasterBits + frame.width * frame.height);
      r.gif.push_back(std::move(frame));
    }
    DGifCloseFile(f, &error);
    // File numbers start at 1 and are padded to four digits: n = 7 reads /ref/frame-0007.png.
    // FfmpegAlone's input pattern relies on the same names.
    for (int n = 1; n <= kPictures; ++n) {
      char name[64];
      std::snprintf(name, sizeof name, "/ref/frame-%04d.png", n);
      if (!ReadPng(Scratch() + name, r)) return r;
    }
    r.ok = true;
    return r;
  }();
  return ref;
}

// ---- The floors -----------------------------------------------------------

bool EncodeGif(const Reference& ref, const std::string& path) {
  int error = 0;
  // The false lets giflib overwrite an existing file, which repeated iterations need since they
  // write the same path.
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(ref.palette.size()), ref.palette.data());
  // Selects the GIF89a signature, which the extensions below belong to. It must come before the
  // screen descriptor, as the signature is written with it.
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, ref.width, ref.height, 8, 0, map) != GIF_ERROR;
  // giflib has taken its own copy of the map by now, so this one can go whether or not the call
  // succeeded.
  GifFreeMapObject(map);
  // The looping block's data: sub-block number 1, then a 16-bit repeat count, low byte first,
  // where 0 means repeat for ever.
  const GifByteType loop[3] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
       EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_ERROR &&
       EGifPutExtensionBlock(gif, 3, loop) != GIF_ERROR &&
       EGifPutExtensionTrailer(gif) != GIF_ERROR;
  for (const GifFrame& f : ref.gif) {
    if (!ok) break;
    // A graphics control block applies to the image after it, so it is written first. The null map
    // makes the frame use the global palette.
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, f.extension) != GIF_ERROR &&
         EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < f.height; ++y) {
      ok = EGifPutLine(gif, const_cast<GifByteType*>(f.pixels.data() + y * f.width), f.width) !=
           GIF_ERROR;
    }
  }
  // The close stands on the left of the && so that it runs, and frees giflib's state, even when an
  // earlier step failed.
  return EGifCloseFile(gif, &error) != GIF_ERROR && ok;
}

// Takes 320 * 200 = 64,000 indices and 256 palette entries. Compression level and filters stay at
// libpng's defaults.
bool WritePng(const std::string& path, const uint8_t* pixels, const png_color* palette) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 256);
  // The 6:5 density makes pixels taller than wide: 320 / 6 = 53.3 units across against 200 / 5 =
  // 40 down, a 4:3 picture.
  png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  for (int y = 0; y < 200; ++y) png_write_row(png, pixels + y * 320);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its result decides whether the picture
  // counts as written.
  return std::fclose(file) == 0;
}

// ---- Benchmarks -------------------------------------------------------------

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floors, each a wall time in seconds, or -1 when the library failed.
double GiflibAlone(const Reference& ref) {
  // The time covers opening, encoding and closing the file, since EncodeGif does all three.
  auto start = std::chrono::steady_clock::now();
  return EncodeGif(ref, Scratch() + "/floor.gif") ? Seconds(start) : -1.0;
}

double LibpngAlone(const Reference& ref) {
  const std::string dir = Scratch() + "/floor";
  // Old files go before the clock starts, so deletion is not timed, while creating the directory
  // is.
  RemoveTree(dir);
  auto start = std::chrono::steady_clock::now();
  mkdir(dir.c_str(), 0777);
  for (int n = 0; n < kPictures; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", n + 1);
    if (!WritePng(dir + name, ref.pngs[static_cast<size_t>(n)].pixels.data(), ref.pngPalette))
      return -1.0;
  }
  return Seconds(start);
}

// The time set is the launcher's own wall time. The reference is asked for first, so its recording
// is made before the loop begins.
void BM_RecorderGif(benchmark::State& state) {
  if (!TheReference().ok) return state.SkipWithError("no reference recording");
  for (auto _ : state) {
    double seconds = RunLauncher({"--record", "run.gif", "--frames", std::to_string(kPictures)});
    if (seconds < 0) return state.SkipWithError("the recorder failed");
    state.SetIterationTime(seconds);
  }
}

// The same run with almost nothing to encode (an 80x50 GIF): what the
// emulated PC itself costs, which bounds the recorder from below however
// fast its writers are.
void BM_RecorderTinyGif(benchmark::State& state) {
  for (auto _ : state) {
    // Scaling down by 4 turns 320x200 into 80x50, a sixteenth of the pixels.
    double seconds = RunLauncher({"--record", "tiny.gif", "--gif-raw", "--gif-scale-down", "4",
                                  "--frames", std::to_string(kPictures)});
    if (seconds < 0) return state.SkipWithError("the recorder failed");
    state.SetIterationTime(seconds);
  }
}

void BM_GiflibAlone(benchmark::State& state) {
  const Reference& ref = TheReference();
  if (!ref.ok) return state.SkipWithError("no reference recording");
  for (auto _ : state) {
    const double seconds = GiflibAlone(ref);
    if (seconds < 0) return state.SkipWithError("giflib failed");
    state.SetIterationTime(seconds);
  }
  // Runs after the loop, outside the timed part, on the file the last iteration left. A mismatch
  // marks the benchmark as failed, which also keeps it out of main's ratios.
  if (ReadAll(Scratch() + "/floor.gif") != ref.gifBytes)
    state.SkipWithError("the floor's GIF is not the recorder's");
}

void BM_RecorderPng(benchmark::State& state) {
  if (!TheReference().ok) return state.SkipWithError("no reference recording");
  for (auto _ : state) {
    // Not part of the result: only the seconds RunLauncher returns are handed to SetIterationTime.
    RemoveTree(Scratch() + "/run");
    double seconds = RunLauncher({"--png", "run", "--frames", std::to_string(kPictures)});
    if (seconds < 0) return state.SkipWithError("the recorder failed");
    state.SetIterationTime(seconds);
  }
}

void BM_LibpngAlone(benchmark::State& state) {
  const Reference& ref = TheReference();
  if (!ref.ok) return state.SkipWithError("no reference recording");
  for (auto _ : state) {
    const double seconds = LibpngAlone(ref);
    if (seconds < 0) return state.SkipWithError("libpng failed");
    state.SetIterationTime(seconds);
  }
}

// The recorder and its floor one after the other in every iteration, so
// that both meet the machine in the same state (process runs here move by
// a third from one second to the next); the ratio printed is the median of
// the iterations' own ratios.
template <typename Subject, typename Floor>
void Paired(benchmark::State& state, Subject subject, Floor floor) {
  std::vector<double> ratios;
  double subjectSeconds = 0, floorSeconds = 0;
  for (auto _ : state) {
    const double s = subject();
    const double f = floor();
    // Tested before the division below, so a failed run's -1 never enters the ratios.
    if (s < 0 || f < 0) return state.SkipWithError("a run failed");
    state.SetIterationTime(s + f);
    subjectSeconds += s;
    floorSeconds += f;
    ratios.push_back(s / f);
  }
  std::sort(ratios.begin(), ratios.end());
  const double n = static_cast<double>(ratios.size());
  state.counters["subject_ms"] = 1000 * subjectSeconds / n;
  state.counters["floor_ms"] = 1000 * floorSeconds / n;
  // With 15 iterations this is element 7 of the sorted ratios, the middle one; with an even number
  // it is the upper of the two middle ones. It is not subject_ms / floor_ms, as those are means,
  // which a single slow run can pull.
  state.counters["median_ratio"] = ratios[ratios.size() / 2];
}

void BM_RecorderGifAgainstGiflib(benchmark::State& state) {
  const Reference& ref = TheReference();
  if (!ref.ok) return state.SkipWithError("no reference recording");
  Paired(
      state,
      [] {
        return RunLauncher({"--record", "run.gif", "--frames", std::to_string(kPictures)});
      },
      [&] { return GiflibAlone(ref); });
}

// Both sides clear their output directory outside their own timing, so each writes into a fresh
// one.
void BM_RecorderPngAgainstLibpng(benchmark::State& state) {
  const Reference& ref = TheReference();
  if (!ref.ok) return state.SkipWithError("no reference recording");
  Paired(
      state,
      [] {
        RemoveTree(Scratch() + "/run");
        return RunLauncher({"--png", "run", "--frames", std::to_string(kPictures)});
      },
      [&] { return LibpngAlone(ref); });
}

// ffmpeg itself encoding the reference's PNGs as the recorder encodes its
// MP4: 1280x960 in whole pixels, the same CRF, chroma filter, colours and
// index first, at the display's rate (it gives every picture one frame).
double FfmpegAlone() {
  // Names are relative because RunProgram starts in the scratch directory, and -y lets later
  // iterations replace floor.mp4. The rate, 125875/1796, is about 70.086 pictures a second; it
  // stands before -i because it describes the input.
  return RunProgram("ffmpeg", {"-v",
                               "error",
                               "-y",
                               "-framerate",
                               "125875/1796",
                               "-i",
                               "ref/frame-%04d.png",
                               "-vf",
                               "scale=1280:960:flags=neighbor",
                               "-sws_flags",
                               "area+accurate_rnd+full_chroma_inp",
                               "-c:v",
                               "libx264",
                               "-crf",
                               "12",
                               "-pix_fmt",
                               "yuv420p",
                               "-colorspace",
                               "bt709",
                               "-color_primaries",
                               "bt709",
                               "-color_trc",
                               "iec61966-2-1",
                               "-movflags",
                               "+faststart",
                               "floor.mp4"});
}

// The floor reads the reference's PNG files from disk, not the copies in memory, so the ref
// directory has to stay in place until this has run.
void BM_RecorderMp4AgainstFfmpeg(benchmark::State& state) {
  if (!TheReference().ok) return state.SkipWithError("no reference recording");
  Paired(
      state,
      [] {
        return RunLauncher({"--record", "run.mp4", "--frames", std::to_string(kPictures)});
      },
      [] { return FfmpegAlone(); });
}

// UseManualTime makes the library report the values given to SetIterationTime instead of its own
// clock, which would count the clean-up between runs as well.
BENCHMARK(BM_RecorderGif)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RecorderTinyGif)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_GiflibAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RecorderPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_LibpngAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
// An odd number of iterations gives the median a single middle ratio.
BENCHMARK(BM_RecorderGifAgainstGiflib)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_RecorderPngAgainstLibpng)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_RecorderMp4AgainstFfmpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The console report, with each benchmark's time kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  std::map<std::string, benchmark::UserCounters> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Failed benchmarks are left out of both maps, so main prints no ratio for them.
      if (!run.error_occurred && run.iterations > 0) {
        // The accumulated time is the total in seconds over all iterations, whatever unit the
        // console shows. The function name leaves out suffixes such as the iteration count, so
        // main can look results up by the bare name.
        seconds[run.run_name.function_name] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
        counters[run.run_name.function_name] = run.counters;
      }
    }
    // The base class does the console printing; without this call the usual report would vanish.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags, such as a filter, out of the arguments.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The goals from the paired runs: each run beside its floor.
  auto ratio = [&](const char* what, const char* paired, double goal) {
    // A benchmark that was filtered out or failed has no entry. Asking count first matters, as
    // indexing the map would create an empty one.
    if (reporter.counters.count(paired) == 0) return;
    benchmark::UserCounters& c = reporter.counters[paired];
    std::printf(
        "%s: %.3f s against %.3f s, %.2fx, the median of each run against its floor (goal <= %.2fx)\n",
        what, c["subject_ms"].value / 1000, c["floor_ms"].value / 1000, c["median_ratio"].value,
        goal);
  };
  // The goals are only printed beside the results; missing one does not change the exit code.
  ratio("--record, 512 pictures, against giflib alone", "BM_RecorderGifAgainstGiflib", 1.15);
  ratio("--png, 512 pictures, against libpng alone", "BM_RecorderPngAgainstLibpng", 1.1);
  ratio("--record .mp4, 512 pictures, against ffmpeg from the PNGs", "BM_RecorderMp4AgainstFfmpeg",
        1.2);
  // Needs both benchmarks, which run separately, so this figure is a quotient of two mean times
  // and not a median of paired runs.
  if (reporter.seconds.count("BM_RecorderTinyGif") != 0 &&
      reporter.seconds.count("BM_GiflibAlone") != 0) {
    std::printf("the emulated run alone (an 80x50 GIF): %.3f s, %.2fx giflib alone\n",
                reporter.seconds["BM_RecorderTinyGif"],
                reporter.seconds["BM_RecorderTinyGif"] / reporter.seconds["BM_GiflibAlone"]);
  }
  RemoveTree(Scratch());
  benchmark::Shutdown();
  return 0;
}
