// velmora_export_bench: velmora-dat's export-all over generated files of 2,000
// and 32,000 small records, against the same listing, reads, decodes and BMP
// writes done alone (one open file, plain writes, no temporary files, no
// sync). Times are wall-clock (the batch's one sync is part of the export's
// cost). The export's cost per record must not grow with the record count.
//
// The PNG writer against Qt's (libpng, zlib at its default level 6) on two
// 1024 x 1024 pictures, one thread: a photograph (four of scikit-image's
// sample photographs, Debian's python3-skimage) and game art (the real
// file's pictures tiled); and export-all of 40 such pictures (32 BC7, 8 raw
// 25) as PNG against BMP (both on every core, the default), and as PNG on
// one thread and on two.
// Usage: velmora_export_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QStringList>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "bench_inputs.h"
#include "datfile/bmp.h"
#include "datfile/byte_source.h"
#include "datfile/decode.h"
#include "datfile/png.h"
#include "datfile/rgba.h"
#include "tools/commands.h"
#include "targets.h"

namespace velmora_bench {
namespace {

// The two sizes are 16 times apart and also serve as divisors in main's targets. A step whose cost
// grew with the square of the count would push the per-record ratio towards 16, far over its limit
// of 1.5.
constexpr int kFewRecords = 2000;
constexpr int kManyRecords = 32000;

// 16 x 16 to 28 x 28 pictures in formats 7, 23 and 24, each pair distinct.
datfile::DatRecord SmallRecord(int k) {
  // Format and side cycle with periods 3 and 4, which share no factor, so 12 records in a row
  // cover the 12 combinations. For k = 5: the third format, and a side of 16 + 4 * 1 = 20.
  const std::uint16_t formats[] = {datfile::kFormat7, datfile::kFormat23, datfile::kFormat24};
  const std::int32_t side = 16 + 4 * (k % 4);
  datfile::DatRecord record;
  record.ImageFormat = formats[k % 3];
  // The pair of ids is distinct for each k used here: k = 300 gives 1 and 44, k = 31999 gives 124
  // and 255. ListDecodeWrite names its files by the pair, so a repeated one would overwrite a
  // file.
  record.GroupId = static_cast<std::uint16_t>(k / 256);
  record.ImageId = static_cast<std::uint16_t>(k % 256);
  record.width = side;
  record.height = side;
  record.palette = MakePalette(PaletteKind::kDistinct);
  // Format and palette must be set by now, as the encoding takes both.
  record.pixels = datfile::EncodePixels(record.ImageFormat, MakeMixedRunImage(side, side),
                                        record.palette);
  return record;
}

// A generated file together with the folders its benchmarks write to. Members are initialised in
// the order they are declared, so folder must stay above the three paths that are built from it.
struct RecordsFile {
  explicit RecordsFile(int n) : records(n), folder("export-" + std::to_string(n)) {}
  int records;
  TempFolder folder;
  std::filesystem::path path = folder.path() / "records.dat";
  // Two separate folders, so that the export and the bare loop don't write over each other's
  // files.
  std::filesystem::path exported = folder.path() / "exported";
  std::filesystem::path alone = folder.path() / "alone";
};

// Returns the file of that many records, building it at the first call and sharing it between
// ExportAll and ListDecodeWrite. Both call it before their timed loop, so the building is not
// measured. On failure the state is marked as skipped and the result is null; the caller must then
// return. The map keeps ownership.
const RecordsFile* File(benchmark::State& state, int records) {
  static std::map<int, std::unique_ptr<RecordsFile>> files;
  std::unique_ptr<RecordsFile>& file = files[records];
  if (!file) {
    file = std::make_unique<RecordsFile>(records);
    datfile::DatWriter writer;
    for (int k = 0; k < records; ++k) writer.AddRecord(SmallRecord(k));
    std::filesystem::create_directories(file->exported);
    // ListDecodeWrite's ofstream does not create folders, so this one must exist beforehand.
    std::filesystem::create_directories(file->alone);
    // An entry reset to null stays in the map, and the next call with this count builds it again.
    if (!writer.WriteFile(file->path)) file.reset();
  }
  if (!file) state.SkipWithError("the file of records could not be written");
  return file.get();
}

// Runs the command inside this process with the arguments a shell would pass, so starting a
// process is not part of the time. Further iterations would write into a folder the first had
// already filled; main asks for one.
void ExportAll(benchmark::State& state, int records) {
  const RecordsFile* file = File(state, records);
  if (!file) return;
  std::FILE* null = std::fopen("/dev/null", "w");
  // What the tool prints goes to /dev/null, so the speed of a terminal does not enter the
  // measurement.
  const dattool::Console console{null, null, false};
  const QStringList arguments = {QStringLiteral("velmora-dat"), QStringLiteral("export-all"),
                                 QString::fromStdString(file->path.string()),
                                 QString::fromStdString(file->exported.string())};
  for (auto _ : state) {
    if (dattool::RunDatTool(arguments, console) != dattool::kExitOk) {
      // SkipWithError does not leave the loop by itself, hence the break, which still reaches the
      // fclose below.
      state.SkipWithError("export-all failed");
      break;
    }
  }
  std::fclose(null);
  // The library multiplies the value by the iterations and divides by the elapsed time: 32,000
  // records in 4 s show as 8,000 records/s.
  state.counters["records/s"] =
      benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
}

// What export-all cannot do without: list, read each record at its offset,
// decode it (mode Both, the tool's default) and write its BMP.
void ListDecodeWrite(benchmark::State& state, int records) {
  const RecordsFile* file = File(state, records);
  if (!file) return;
  for (auto _ : state) {
    // Opened inside the timed loop, so opening counts, but once for the whole listing: the reads
    // below share this source.
    const std::unique_ptr<datfile::ByteSource> source = datfile::OpenFileSource(file->path);
    const auto listing = datfile::ReadDatDirectory(*source);
    for (const datfile::DatImageEntry& entry : listing.value) {
      const auto image = datfile::ReadDatImageAt(*source, entry);
      const auto bitmap = datfile::DecodeDatImage(image.value, datfile::DisplayMode::Both);
      const std::vector<std::uint8_t> bmp = datfile::EncodeBmp(bitmap.value);
      // The stream is a temporary, closed at the end of this statement, so one output file is open
      // at a time.
      std::ofstream(file->alone / (std::to_string(entry.GroupId) + "-" +
                                   std::to_string(entry.ImageId) + ".bmp"),
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    }
  }
  state.counters["records/s"] =
      benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
}

// Builds the name under which the library reports a run: it appends "/iterations:1" for
// Iterations(1) and "/real_time" for UseRealTime(). The targets look up timings by this name, so a
// change to those calls in main must be made here too.
std::string Name(const char* what, int records) {
  return std::string(what) + "/" + std::to_string(records) + "/iterations:1/real_time";
}

// --- The PNG writer -----------------------------------------------------------

constexpr int kPngSide = 1024;

// Copies picture into canvas at (x, y), clipped to the canvas.
void Paste(datfile::RgbaImage& canvas, const QImage& picture, int x, int y) {
  // RGBA8888 fixes the byte order in memory whatever format the picture was loaded in, so rows can
  // be copied as bytes.
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  for (int row = 0; row < rgba.height() && y + row < canvas.height; ++row) {
    // x must not lie past the right edge: width would turn negative, and the cast below would make
    // it a huge count.
    const int width = std::min(rgba.width(), canvas.width - x);
    // The row stride is kPngSide, not canvas.width, so the canvas must come from Canvas(). At
    // (512, 512) the first row lands at byte (512 * 1024 + 512) * 4 = 2,099,200.
    std::memcpy(canvas.pixels.data() + (static_cast<std::size_t>(y + row) * kPngSide + x) * 4,
                rgba.constScanLine(row), static_cast<std::size_t>(width) * 4);
  }
}

// Zero bytes are transparent black, which is what stays wherever no picture is pasted.
datfile::RgbaImage Canvas() {
  return {kPngSide, kPngSide, std::vector<std::uint8_t>(std::size_t{kPngSide} * kPngSide * 4, 0)};
}

// Four photographs of 512 x 512: two as they are, two cut square and scaled.
// Empty when python3-skimage's data is not installed.
datfile::RgbaImage Photograph() {
  const QString folder = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");
  const QImage astronaut(folder + "astronaut.png");
  const QImage ihc(folder + "ihc.png");
  const QImage motorcycle(folder + "motorcycle_left.png");
  const QImage coffee(folder + "coffee.png");
  // One missing picture gives up the whole canvas. Callers recognise this by the empty pixels.
  if (astronaut.isNull() || ihc.isNull() || motorcycle.isNull() || coffee.isNull()) return {};
  datfile::RgbaImage canvas = Canvas();
  Paste(canvas, astronaut, 0, 0);
  Paste(canvas, ihc, 512, 0);
  // The crops are square before scaling, so ignoring the aspect ratio distorts nothing: 500 x 500
  // becomes 512 x 512.
  Paste(canvas, motorcycle.copy(100, 0, 500, 500).scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 0, 512);
  Paste(canvas, coffee.copy(0, 0, 400, 400).scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 512, 512);
  return canvas;
}

// The real file's pictures in file order, packed in rows from the top left
// until the canvas is full. Empty when the real file is not there.
datfile::RgbaImage GameArt() {
  const std::filesystem::path real = std::filesystem::path(VELMORA_REAL_SAMPLES) / "ANIMATIONS.DAT";
  const auto listing = datfile::ReadDatDirectory(real);
  if (!listing.ok()) return {};
  datfile::RgbaImage canvas = Canvas();
  // (x, y) is the next free place and row_height the tallest picture of the current row. Pictures
  // of 600 x 100, 300 x 200 and 200 x 50 go to (0, 0), (600, 0) and, as 900 + 200 exceeds 1024,
  // (0, 200).
  int x = 0, y = 0, row_height = 0;
  for (const datfile::DatImageEntry& entry : listing.value) {
    const auto image = datfile::ReadDatImageAt(real, entry);
    const auto rgba = image.ok() ? datfile::DecodeRgba(image.value) : datfile::Result<datfile::RgbaImage>{};
    if (!rgba.ok()) continue;
    // A picture wider than the canvas also starts a row, and Paste cuts it off at the right edge.
    if (x + rgba.value.width > kPngSide) {
      x = 0;
      y += row_height;
      row_height = 0;
    }
    // The first picture too tall for what remains ends the packing, even if a later, lower one
    // would fit.
    if (y + rgba.value.height > kPngSide) break;
    // This QImage borrows the decoded pixels without copying them, so it must not outlive rgba.
    // Paste copies them before the iteration ends.
    const QImage picture(rgba.value.pixels.data(), rgba.value.width, rgba.value.height, QImage::Format_RGBA8888);
    Paste(canvas, picture, x, y);
    x += rgba.value.width;
    row_height = std::max(row_height, int{rgba.value.height});
  }
  return canvas;
}

// Encodes in memory, so that no disk time enters the comparison with EncodePng. The writer's
// settings are left at their defaults.
QByteArray QtPng(const datfile::RgbaImage& picture) {
  const QImage image(picture.pixels.data(), picture.width, picture.height, QImage::Format_RGBA8888);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  return png;
}

// Registers the writer and Qt's on picture; returns our file's size over Qt's.
double RegisterPngBenchmarks(const std::string& kind, std::shared_ptr<const datfile::RgbaImage> picture) {
  // The lambda holds its own shared_ptr because it runs long after this function has returned.
  benchmark::RegisterBenchmark(("EncodePng/" + kind).c_str(), [picture](benchmark::State& state) {
    // Skipping before the loop makes the library run no iterations, so no return is needed.
    if (picture->pixels.empty()) state.SkipWithError("no picture: python3-skimage or the real file missing");
    for (auto _ : state) benchmark::DoNotOptimize(datfile::EncodePng(*picture));
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("QtPngWriter/" + kind).c_str(), [picture](benchmark::State& state) {
    if (picture->pixels.empty()) state.SkipWithError("no picture: python3-skimage or the real file missing");
    for (auto _ : state) benchmark::DoNotOptimize(QtPng(*picture));
  })->Unit(benchmark::kMillisecond);
  // Without a picture there are no sizes to compare.
  if (picture->pixels.empty()) return std::numeric_limits<double>::quiet_NaN();
  // Sizes do not depend on timing, so both encoders run once here, at registration.
  return static_cast<double>(datfile::EncodePng(*picture).size()) / static_cast<double>(QtPng(*picture).size());
}

// --- export-all of large pictures -----------------------------------------------

constexpr int kLargeRecords = 40;

// 32 BC7 records and 8 raw 25 ones, photograph and art in turn.
const RecordsFile* LargeFile(benchmark::State& state) {
  static std::unique_ptr<RecordsFile> file;
  // Unlike File, a failed attempt is remembered: the later runs skip at once instead of decoding
  // and encoding the pictures again.
  static bool tried = false;
  if (!tried) {
    tried = true;
    const datfile::RgbaImage photograph = Photograph();
    const datfile::RgbaImage art = GameArt();
    if (!photograph.pixels.empty() && !art.pixels.empty()) {
      file = std::make_unique<RecordsFile>(kLargeRecords);
      datfile::DatWriter writer;
      // Each picture is encoded once per encoding and the finished record copied, so 40 records
      // cost four encodes.
      const datfile::DatRecord bc7[] = {datfile::Format25Record(0, 0, datfile::ImageEncoding::Bc7, photograph),
                                        datfile::Format25Record(0, 0, datfile::ImageEncoding::Bc7, art)};
      const datfile::DatRecord raw[] = {datfile::Format25Record(0, 0, datfile::ImageEncoding::Raw32, photograph),
                                        datfile::Format25Record(0, 0, datfile::ImageEncoding::Raw32, art)};
      for (int k = 0; k < kLargeRecords; ++k) {
        // Even k takes the photograph, odd k the art: k = 31 is BC7 art, k = 32 a raw photograph.
        // ImageId then tells the copies apart.
        datfile::DatRecord record = k < 32 ? bc7[k % 2] : raw[k % 2];
        record.ImageId = static_cast<std::uint16_t>(k);
        writer.AddRecord(std::move(record));
      }
      std::filesystem::create_directories(file->exported);
      if (!writer.WriteFile(file->path)) file.reset();
    }
  }
  if (!file) state.SkipWithError("no pictures (python3-skimage, the real file) or the file could not be written");
  return file.get();
}

// The large runs share one input file and one output folder; they differ in the options added
// below.
void ExportAllLarge(benchmark::State& state, bool png, int jobs) {
  const RecordsFile* file = LargeFile(state);
  if (!file) return;
  std::FILE* null = std::fopen("/dev/null", "w");
  const dattool::Console console{null, null, false};
  QStringList arguments = {QStringLiteral("velmora-dat"), QStringLiteral("export-all"),
                           QString::fromStdString(file->path.string()),
                           QString::fromStdString(file->exported.string())};
  // With jobs 0 the option is left out, so the tool picks its own number.
  if (jobs > 0) arguments << QStringLiteral("--jobs") << QString::number(jobs);
  if (png) arguments << QStringLiteral("--png");
  for (auto _ : state) {
    if (dattool::RunDatTool(arguments, console) != dattool::kExitOk) {
      state.SkipWithError("export-all failed");
      break;
    }
  }
  std::fclose(null);
}

}  // namespace
}  // namespace velmora_bench

// Registers the benchmarks first and collects targets that refer to them by name; nothing is timed
// until the last line, whose result is the exit code.
int main(int argc, char** argv) {
  using namespace velmora_bench;
  QCoreApplication application(argc, argv);
  std::vector<Target> targets;
  for (const int records : {kFewRecords, kManyRecords}) {
    for (const auto& [what, run] : {std::pair{"ExportAll", &ExportAll}, {"ListDecodeWrite", &ListDecodeWrite}}) {
      // The init-captures copy run and records, as the loop's variables are gone when the lambda
      // is called.
      benchmark::RegisterBenchmark((std::string(what) + "/" + std::to_string(records)).c_str(),
                                   [run = run, records](benchmark::State& state) { run(state, records); })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  const std::string many = std::to_string(kManyRecords);
  targets.push_back(RatioAtMost("export-all of " + many + " records / (listing + decodes + writes)",
                                Name("ExportAll", kManyRecords),
                                {Name("ListDecodeWrite", kManyRecords)}, 3));
  targets.push_back(Reported("export-all: time per record of " + std::to_string(kFewRecords),
                             Name("ExportAll", kFewRecords), kFewRecords));
  targets.push_back(Reported("export-all: time per record of " + many, Name("ExportAll", kManyRecords),
                             kManyRecords));
  // For example, 4 s for 32,000 records is 0.125 ms each and 0.2 s for 2,000 is 0.1 ms each: a
  // ratio of 1.25, within the limit.
  targets.push_back({"export-all: per record, " + many + " / " + std::to_string(kFewRecords) +
                         " records",
                     [](const Timings& t) {
                       return (t.Seconds(Name("ExportAll", kManyRecords)) / kManyRecords) /
                              (t.Seconds(Name("ExportAll", kFewRecords)) / kFewRecords);
                     },
                     "x", Target::Comparison::kAtMost, 1.5});

  const auto photograph = std::make_shared<const datfile::RgbaImage>(Photograph());
  const auto art = std::make_shared<const datfile::RgbaImage>(GameArt());
  for (const auto& [kind, picture] : {std::pair{"photograph", photograph}, {"art", art}}) {
    const std::string k = kind;
    const double size_ratio = RegisterPngBenchmarks(k, picture);
    // These names carry no suffix, since the PNG benchmarks set neither an iteration count nor
    // real time.
    targets.push_back(RatioAtLeast("PNG of the " + k + ": Qt's writer / ours", "QtPngWriter/" + k,
                                   "EncodePng/" + k, 5));
    targets.push_back({"PNG of the " + k + ": our file / Qt's (zlib level 6)",
                       [size_ratio](const Timings&) { return size_ratio; }, "x", Target::Comparison::kAtMost,
                       1.10});
  }
  // jobs 0: the tool's default, one per core.
  const struct {
    const char* name;
    bool png;
    int jobs;
  } large_runs[] = {{"ExportAllLarge/bmp", false, 0},
                    {"ExportAllLarge/png", true, 0},
                    {"ExportAllLarge/png_jobs1", true, 1},
                    {"ExportAllLarge/png_jobs2", true, 2}};
  for (const auto& run : large_runs) {
    benchmark::RegisterBenchmark(run.name, [png = run.png, jobs = run.jobs](benchmark::State& state) {
      ExportAllLarge(state, png, jobs);
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  // The same suffix as in Name, for names without a record count.
  const auto large = [](const char* name) { return std::string(name) + "/iterations:1/real_time"; };
  targets.push_back(RatioAtMost("export-all of 40 x 1024 x 1024 (BC7, 25): PNG / BMP",
                                large("ExportAllLarge/png"), {large("ExportAllLarge/bmp")}, 2));
  // Two jobs would ideally halve the time, a ratio of 0.5. The limit of 0.6 means 10 s on one job
  // may take at most 6 s on two.
  targets.push_back(RatioAtMost("export-all --png of 40 x 1024 x 1024: --jobs 2 / --jobs 1",
                                large("ExportAllLarge/png_jobs2"), {large("ExportAllLarge/png_jobs1")}, 0.6));
  return RunBenchmarksAndCheck(argc, argv, targets);
}
