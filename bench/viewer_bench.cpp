// velmora_viewer_bench: the viewer's load path end to end, offscreen. One
// LoadDatImage is what a rested selection of an image node costs: the
// lookup in the file, the decode, and the hand-over of a copy to the
// picture control, centred, with Save as enabled. Next to it, the lookup
// and decode alone, so that the hand-over's share is printed. A 2048 x 2048
// 25C picture measures the 32-bit path: inflation, the RGBA decode and the
// checkerboard composite.
//
// A 4096 x 4096 BC7 picture (Format25Record's blocks, its Fast level): the
// selection shown and painted at 100 % in a 1920 x 1080 panel against its
// lookup and decode alone, both decoding on a pool of every core (CPU time
// is the calling thread's: the decode's and the composite's other bands run
// on the pool, so compare the wall-clock column too); fitted, one repaint
// of that panel. Thumbnails of
// a file of 1,200 BC7 records of 256 x 256 (smaller than the game's largest,
// so that the file stays at 78 MB): the time until the grid's first screen
// is complete and the longest the GUI thread stayed away from its event loop
// meanwhile, each timed by the benchmark itself (manual_time).
// Editing: undo + redo of a replace in a file of 1,200 records through the
// window (GUI-thread time: the model's step, the tree's nodes, the picture
// shown again) and in the edit model alone; new offsets for 1,000 selected
// images of it, entered in Properties1 (the window's step: the decision,
// the model's step, the tree's nodes and the selection kept, the panel
// shown again); and, on a generated 1.05 GB
// file (1,000 records of 1024 x 1024 BC7 blocks, about 2.2 GB free needed
// in the temporary folder), the longest gap between event-loop turns while
// Ctrl+S saves it and while Convert re-encodes one of its images.
// Usage: velmora_viewer_bench [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "bench_inputs.h"
#include "loop_gap_meter.h"
#include "datfile/dat_edit.h"
#include "datfile/dat_writer.h"
#include "datfile/decode.h"
#include "datfile/lzma_pixels.h"
#include "datfile/rgba.h"
#include "datfile/thread_pool.h"
#include "viewer/editing/properties_panel.h"
#include "viewer/window/delayed_tree.h"
#include "workbench/edit_session.h"
#include "viewer/window/master.h"
#include "targets.h"
#include "viewer/look/thumbnail_grid.h"
#include "workbench/thumbnail_model.h"

namespace velmora_bench {
namespace {

// Small records before the picture, so that the lookup walks a chain.
constexpr int kRecordsBefore = 200;
constexpr std::uint16_t kGroupId = 9;
constexpr std::uint16_t kImageId = 1;

constexpr std::int32_t kModernSide = 2048;

struct LoadCase {
  std::string name;
  std::uint16_t format;
  bool lzma = false;  // format 25 as 25C
};

struct PictureFile {
  explicit PictureFile(const std::string& name) : folder("viewer-" + name) {}
  TempFolder folder;
  std::filesystem::path path = folder.path() / "picture.dat";
};

// B, G, R, A bytes of a side x side picture from the mixed-run image: its
// palette colours, transparent where it skips, alpha falling along each row.
std::vector<std::uint8_t> ModernPixels(std::int32_t side, const datfile::tPAL& palette) {
  const datfile::IndexImage image = MakeMixedRunImage(side, side);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(image.index.size() * 4);
  for (std::size_t p = 0; p < image.index.size(); ++p) {
    const int index = image.index[p];
    const datfile::Colour c = index == datfile::kTransparent ? 0 : palette[static_cast<std::size_t>(index)];
    const auto alpha = index == datfile::kTransparent ? 0 : 255 - static_cast<int>(p % static_cast<std::size_t>(side)) * 255 / side;
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(alpha)});
  }
  return bytes;
}

std::shared_ptr<const PictureFile> WritePictureFile(const std::string& name, std::uint16_t format,
                                                    bool lzma) {
  auto file = std::make_shared<PictureFile>(name);
  const datfile::tPAL palette = MakePalette(PaletteKind::kDistinct);
  datfile::DatWriter writer;
  for (int k = 0; k < kRecordsBefore; ++k) {
    datfile::DatRecord small;
    small.ImageFormat = datfile::kFormat7;
    small.ImageId = static_cast<std::uint16_t>(k);
    small.width = 32;
    small.height = 32;
    small.palette = palette;
    small.pixels = datfile::EncodeFormat7(MakeMixedRunImage(32, 32));
    writer.AddRecord(std::move(small));
  }
  datfile::DatRecord picture;
  picture.ImageFormat = format;
  picture.GroupId = kGroupId;
  picture.ImageId = kImageId;
  if (lzma) {
    picture.width = kModernSide;
    picture.height = kModernSide;
    picture.ColourCount = 1;  // 25C: LZMA-compressed B, G, R, A, no palette
    picture.pixels = datfile::DeflateLzmaPixels(ModernPixels(kModernSide, palette));
  } else {
    picture.width = kSide;
    picture.height = kSide;
    picture.palette = palette;
    picture.pixels = datfile::EncodePixels(format, MakeMixedRunImage(kSide, kSide), palette);
  }
  writer.AddRecord(std::move(picture));
  if (!writer.WriteFile(file->path)) return nullptr;
  return file;
}

void SetPixelRate(benchmark::State& state, std::int32_t side) {
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(side) * side,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void LoadDatImage(benchmark::State& state, const PictureFile& file, std::int32_t side) {
  velmora::TMaster window;
  const QString path = QString::fromStdString(file.path.string());
  for (auto _ : state) {
    window.LoadDatImage(kGroupId, kImageId, path);
    if ((!window.CurrentBitmap() && !window.CurrentPicture()) || window.Image1->pixmap().isNull()) {
      state.SkipWithError("the picture was not shown");
      break;
    }
  }
  SetPixelRate(state, side);
}

void LookupAndDecode(benchmark::State& state, const PictureFile& file, datfile::DisplayMode mode, bool rgba,
                     std::int32_t side) {
  // A pool of every core, as the window decodes 32-bit pictures with.
  datfile::ThreadPool pool;
  for (auto _ : state) {
    const auto found = datfile::ReadDatImage(file.path, kGroupId, kImageId);
    const bool ok = rgba ? datfile::DecodeRgba(found.value, pool).ok()
                         : datfile::DecodeDatImage(found.value, mode).ok();
    if (!ok) {
      state.SkipWithError("the picture was not decoded");
      break;
    }
  }
  SetPixelRate(state, side);
}

constexpr std::int32_t kLargeSide = 4096;
constexpr QSize kScreenPanel(1920, 1080);
constexpr int kThumbnailRecords = 1200;
constexpr std::int32_t kThumbnailPictureSide = 256;

// A side x side picture in R, G, B, A: the mixed-run image's colours and
// transparency, as ModernPixels.
datfile::RgbaImage ModernPicture(std::int32_t side) {
  const std::vector<std::uint8_t> bgra = ModernPixels(side, MakePalette(PaletteKind::kDistinct));
  datfile::RgbaImage picture{side, side, bgra};
  for (std::size_t p = 0; p < picture.pixels.size(); p += 4) std::swap(picture.pixels[p], picture.pixels[p + 2]);
  return picture;
}

datfile::DatRecord Bc7Record(std::uint16_t group, std::uint16_t id, const datfile::RgbaImage& picture) {
  return datfile::Format25Record(group, id, datfile::ImageEncoding::Bc7, picture);
}

std::shared_ptr<const PictureFile> WriteLargeBc7File() {
  auto file = std::make_shared<PictureFile>("bc7_4096");
  datfile::DatWriter writer;
  writer.AddRecord(Bc7Record(kGroupId, kImageId, ModernPicture(kLargeSide)));
  if (!writer.WriteFile(file->path)) return nullptr;
  return file;
}

std::shared_ptr<const PictureFile> WriteThumbnailFile() {
  auto file = std::make_shared<PictureFile>("thumbnails");
  // Eight pictures' blocks, cycled: every record is still decoded on its own.
  std::vector<datfile::DatRecord> kinds;
  datfile::RgbaImage picture = ModernPicture(kThumbnailPictureSide);
  for (int k = 0; k < 8; ++k) {
    for (std::size_t p = 0; p < picture.pixels.size(); p += 4) picture.pixels[p] = static_cast<std::uint8_t>(picture.pixels[p] + 31);
    kinds.push_back(Bc7Record(kGroupId, 0, picture));
  }
  datfile::DatWriter writer;
  for (int k = 0; k < kThumbnailRecords; ++k) {
    datfile::DatRecord record = kinds[static_cast<std::size_t>(k % 8)];
    record.GroupId = static_cast<std::uint16_t>(1000 + k / 256);
    record.ImageId = static_cast<std::uint16_t>(k % 256);
    writer.AddRecord(std::move(record));
  }
  if (!writer.WriteFile(file->path)) return nullptr;
  return file;
}

// The window shown with Panel1 at the size of a full-HD screen's panel.
std::unique_ptr<velmora::TMaster> ScreenWindow() {
  auto window = std::make_unique<velmora::TMaster>();
  window->resize(kScreenPanel + QSize(300, 200));
  window->show();
  window->Panel1->resize(kScreenPanel);
  return window;
}

// What the screen gets: the panel and the picture in it painted into an
// image of the panel's size, as into the window's backing store.
void PaintPanel(velmora::TMaster& window, QImage& screen) { window.Panel1->render(&screen); }

// Selection to picture on screen: the load, then the panel painted.
void LoadAndPaint(benchmark::State& state, const PictureFile& file) {
  const std::unique_ptr<velmora::TMaster> window = ScreenWindow();
  const QString path = QString::fromStdString(file.path.string());
  QImage screen(kScreenPanel, QImage::Format_RGB32);
  for (auto _ : state) {
    window->LoadDatImage(kGroupId, kImageId, path);
    PaintPanel(*window, screen);
    if (window->Image1->pixmap().isNull()) {
      state.SkipWithError("the picture was not shown");
      break;
    }
  }
  SetPixelRate(state, kLargeSide);
}

// One repaint of the panel with the picture fitted, its reduced copy made.
void FittedRepaint(benchmark::State& state, const PictureFile& file) {
  const std::unique_ptr<velmora::TMaster> window = ScreenWindow();
  window->LoadDatImage(kGroupId, kImageId, QString::fromStdString(file.path.string()));
  window->FitImage();
  QImage screen(kScreenPanel, QImage::Format_RGB32);
  PaintPanel(*window, screen);  // makes the reduced copy
  for (auto _ : state) PaintPanel(*window, screen);
}

// The first paint after F: the reduced copy made, then painted.
void FitAndPaint(benchmark::State& state, const PictureFile& file) {
  const std::unique_ptr<velmora::TMaster> window = ScreenWindow();
  window->LoadDatImage(kGroupId, kImageId, QString::fromStdString(file.path.string()));
  QImage screen(kScreenPanel, QImage::Format_RGB32);
  for (auto _ : state) {
    window->ActualSizeImage();
    window->FitImage();
    PaintPanel(*window, screen);
  }
}

struct ThumbnailRun {
  double firstScreenSeconds = 0;
  double longestBlockSeconds = 0;
  bool complete = false;
};

// A fresh cache and grid at the screen panel's size on the file: waits until
// every thumbnail of the first screen has arrived, while a 1 ms timer
// measures how long the event loop went without turning.
ThumbnailRun LoadFirstScreen(const PictureFile& file) {
  velmora::ThumbnailCache cache(velmora::kThumbnailCacheBytes);
  velmora::ThumbnailModel model(&cache);
  velmora::ThumbnailGrid grid(&model, nullptr);
  grid.resize(kScreenPanel);
  grid.show();
  QCoreApplication::processEvents();

  ThumbnailRun run;
  QSet<int> done;
  QObject::connect(&model, &velmora::ThumbnailModel::thumbnailDone, [&done](int row) { done.insert(row); });
  QElapsedTimer clock, turn;
  clock.start();
  model.SetFile(QString::fromStdString(file.path.string()));
  run.longestBlockSeconds = double(clock.nsecsElapsed()) * 1e-9;
  QCoreApplication::processEvents();  // lays the grid out

  std::vector<int> firstScreen;
  for (int row = 0; row < model.rowCount(); ++row) {
    if (!grid.visualRect(model.index(row)).intersects(grid.viewport()->rect())) break;
    firstScreen.push_back(row);
  }
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(1);
  turn.start();
  QObject::connect(&tick, &QTimer::timeout, [&] {
    run.longestBlockSeconds = std::max(run.longestBlockSeconds, double(turn.nsecsElapsed()) * 1e-9);
    turn.restart();
    const bool complete = std::all_of(firstScreen.begin(), firstScreen.end(), [&done](int row) { return done.contains(row); });
    if (complete || clock.elapsed() > 10000) {
      run.complete = complete && !firstScreen.empty();
      loop.quit();
    }
  });
  tick.start();
  loop.exec();
  run.firstScreenSeconds = double(clock.nsecsElapsed()) * 1e-9;
  return run;
}

void ThumbnailBenchmark(benchmark::State& state, const PictureFile& file, bool longestBlock) {
  for (auto _ : state) {
    const ThumbnailRun run = LoadFirstScreen(file);
    if (!run.complete) {
      state.SkipWithError("the first screen did not complete within 10 s");
      break;
    }
    state.SetIterationTime(longestBlock ? run.longestBlockSeconds : run.firstScreenSeconds);
  }
}

std::vector<Target> RegisterScreenBenchmarks() {
  std::vector<Target> targets;
  if (const std::shared_ptr<const PictureFile> large = WriteLargeBc7File()) {
    benchmark::RegisterBenchmark("LoadAndPaint/bc7_4096", [large](benchmark::State& state) {
      LoadAndPaint(state, *large);
    });
    benchmark::RegisterBenchmark("LookupAndDecode/bc7_4096", [large](benchmark::State& state) {
      LookupAndDecode(state, *large, datfile::DisplayMode::Both, true, kLargeSide);
    });
    benchmark::RegisterBenchmark("FittedRepaint/bc7_4096_1920x1080", [large](benchmark::State& state) {
      FittedRepaint(state, *large);
    });
    benchmark::RegisterBenchmark("FitAndPaint/bc7_4096_1920x1080", [large](benchmark::State& state) {
      FitAndPaint(state, *large);
    });
    targets.push_back(RatioAtMost("bc7 4096: selection to screen / (lookup + decode)", "LoadAndPaint/bc7_4096",
                                  {"LookupAndDecode/bc7_4096"}, 1.5));
    targets.push_back(MicrosecondsPerItemAtMost("bc7 4096 fitted: repaint of a 1920 x 1080 panel",
                                                "FittedRepaint/bc7_4096_1920x1080", 1, 16000));
    targets.push_back(Reported("bc7 4096: F and the first fitted paint", "FitAndPaint/bc7_4096_1920x1080", 1));
  }
  if (const std::shared_ptr<const PictureFile> thumbnails = WriteThumbnailFile()) {
    benchmark::RegisterBenchmark("ThumbnailsFirstScreen/bc7_1200", [thumbnails](benchmark::State& state) {
      ThumbnailBenchmark(state, *thumbnails, false);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ThumbnailsLongestBlock/bc7_1200", [thumbnails](benchmark::State& state) {
      ThumbnailBenchmark(state, *thumbnails, true);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    targets.push_back(MicrosecondsPerItemAtMost("thumbnails of 1,200 BC7 records: first screen",
                                                "ThumbnailsFirstScreen/bc7_1200/manual_time", 1, 1e6));
    targets.push_back(MicrosecondsPerItemAtMost("thumbnails: longest the GUI thread was blocked",
                                                "ThumbnailsLongestBlock/bc7_1200/manual_time", 1, 50000));
  }
  return targets;
}

std::vector<Target> RegisterViewerBenchmarks() {
  std::vector<Target> targets;
  // The window shows format 24 in mode Both, its AlphaBox's start value.
  // The 25C case: a 2048 x 2048 picture, the size the game's later editions
  // use, shown over the checkerboard.
  for (const LoadCase& c : {LoadCase{"format7", datfile::kFormat7},
                            LoadCase{"format24_both", datfile::kFormat24},
                            LoadCase{"format25c_2048", datfile::kFormat25, true}}) {
    const std::shared_ptr<const PictureFile> file = WritePictureFile(c.name, c.format, c.lzma);
    if (!file) continue;
    const std::int32_t side = c.lzma ? kModernSide : kSide;
    const std::string load = "LoadDatImage/" + c.name;
    const std::string parts = "LookupAndDecode/" + c.name;
    benchmark::RegisterBenchmark(load.c_str(), [file, side](benchmark::State& state) {
      LoadDatImage(state, *file, side);
    });
    benchmark::RegisterBenchmark(parts.c_str(), [file, c, side](benchmark::State& state) {
      LookupAndDecode(state, *file, datfile::DisplayMode::Both, c.lzma, side);
    });
    targets.push_back(ReportedRatio(c.name + ": load path / (lookup + decode)", load, {parts}));
  }
  return targets;
}

// --- Editing ------------------------------------------------------------------

constexpr int kEditRecords = 1200;
// 1,000 records of 1024 x 1024 BC7 blocks: a 1.05 GB file.
constexpr int kLargeEditRecords = 1000;
constexpr std::int32_t kLargeEditSide = 1024;

struct EditFile {
  explicit EditFile(const std::string& name) : folder("viewer-edit-" + name) {}
  TempFolder folder;
  std::filesystem::path dat = folder.path() / "edit.dat";
  std::filesystem::path png = folder.path() / "picture.png";
};

// A file of `count` records made one at a time by the streaming writer, and
// a 64 x 64 PNG that Replace takes.
std::shared_ptr<const EditFile> WriteEditFile(const std::string& name, int count,
                                              std::function<std::vector<std::uint8_t>(int)> record) {
  auto file = std::make_shared<EditFile>(name);
  datfile::DatEditPlan plan;
  for (int k = 0; k < count; ++k) {
    plan.Insert(plan.records().size(), static_cast<std::uint16_t>(100 + k / 240), static_cast<std::uint16_t>(k % 240),
                [k, record] { return datfile::MadeRecord{record(k), {}}; });
  }
  if (!datfile::WriteDatArchive(nullptr, plan, file->dat).ok()) return nullptr;
  QImage picture(64, 64, QImage::Format_RGBA8888);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgba(4 * x, 4 * y, 128, 255));
  }
  if (!picture.save(QString::fromStdString(file->png.string()))) return nullptr;
  return file;
}

// A small format 24 record, 16 x 16, different for each k.
std::vector<std::uint8_t> SmallRecord(int k) {
  datfile::DatRecord record;
  record.ImageFormat = datfile::kFormat24;
  record.GroupId = static_cast<std::uint16_t>(100 + k / 240);
  record.ImageId = static_cast<std::uint16_t>(k % 240);
  record.width = 16;
  record.height = 16;
  record.palette = MakePalette(PaletteKind::kDistinct);
  for (int p = 0; p < 256; ++p) {
    record.pixels.push_back(static_cast<std::uint8_t>(p + k));
    record.pixels.push_back(255);
  }
  return datfile::DatWriter::RecordBytes(record);
}

// A 1024 x 1024 BC7 record whose blocks are a pattern of k: nothing decodes
// them but the one converted.
std::vector<std::uint8_t> LargeRecord(int k) {
  return datfile::BlockRecordBytes(datfile::ImageEncoding::Bc7, kLargeEditSide, kLargeEditSide,
                                   PatternBytes(std::size_t{kLargeEditSide} * kLargeEditSide, k),
                                   static_cast<std::uint16_t>(100 + k / 240), static_cast<std::uint16_t>(k % 240), 0, 0);
}

// The file node the window opened on, once it lists at least `images`
// images; nullptr after 30 s without.
QTreeWidgetItem* ListedFile(velmora::TMaster& window, int images) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QTreeWidgetItem* current = window.TreeView1->currentItem();
    if (current && current->childCount() >= images) return current;
  }
  return nullptr;
}

// The window opened on the file, its image `select` selected and replaced
// by the PNG (dialogs answered here); nullptr when that did not happen.
std::unique_ptr<velmora::TMaster> EditWindow(const EditFile& file, int select) {
  auto window = std::make_unique<velmora::TMaster>(QString::fromStdString(file.dat.string()));
  const QString png = QString::fromStdString(file.png.string());
  window->Dialogs1->pickFile = [png](QWidget*, const QString&, const QString&, const QString&, bool) {
    return std::optional(png);
  };
  window->Dialogs1->askConvert = [](QWidget*, const QString&) {
    return std::optional(velmora::EditDialogs::ConvertChoice{datfile::ImageEncoding::Lzma32, datfile::EncodeQuality::Fast});
  };
  window->show();
  QTreeWidgetItem* listed = ListedFile(*window, select + 1);
  QTreeWidgetItem* node = listed ? listed->child(select) : nullptr;
  if (!node) return nullptr;
  window->TreeView1->setCurrentItem(node);
  window->ReplaceClick();
  if (!window->Session() || !window->Session()->IsEdited()) return nullptr;
  return window;
}

// GUI-thread time of Ctrl+Z and Ctrl+Y on a replace: the model's step, the
// tree's nodes and the picture shown again.
void UndoRedoInWindow(benchmark::State& state, const EditFile& file) {
  const std::unique_ptr<velmora::TMaster> window = EditWindow(file, kEditRecords / 2);
  if (!window) {
    state.SkipWithError("the replace did not happen");
    return;
  }
  for (auto _ : state) {
    window->UndoClick();
    window->RedoClick();
  }
}

// The edit model's undo and redo alone.
void UndoRedoInModel(benchmark::State& state, const EditFile& file) {
  QString error;
  const std::unique_ptr<velmora::EditSession> session =
      velmora::EditSession::Open(QString::fromStdString(file.dat.string()), &error);
  if (!session) {
    state.SkipWithError("the file did not open");
    return;
  }
  session->Replace(kEditRecords / 2, SmallRecord(kEditRecords / 2), QStringLiteral("Replace"));
  for (auto _ : state) {
    session->Undo();
    session->Redo();
  }
}

// "+1" and "-=1" in turn entered as OffsetX for images 100 to 1,099 of the
// 1,200, Properties1 shown: each is one step of the window on the GUI
// thread.
void OffsetsOfSelection(benchmark::State& state, const EditFile& file) {
  auto window = std::make_unique<velmora::TMaster>(QString::fromStdString(file.dat.string()));
  window->show();
  QTreeWidgetItem* node = ListedFile(*window, kEditRecords);
  if (!node) {
    state.SkipWithError("the file was not listed");
    return;
  }
  window->TreeView1->setCurrentItem(node->child(100));
  window->TreeView1->reportNow();
  QList<QTreeWidgetItem*> selected;
  for (int k = 101; k < 1100; ++k) selected.append(node->child(k));
  window->TreeView1->selectAlso(selected);
  window->PropertiesClick();
  const int offset_x = static_cast<int>(velmora::PropertiesPanel::Field::OffsetX);
  window->ApplyProperty(offset_x, QStringLiteral("+1"));  // the file's session opened
  bool up = false;
  for (auto _ : state) {
    window->ApplyProperty(offset_x, up ? QStringLiteral("+1") : QStringLiteral("-=1"));
    up = !up;
  }
  if (window->SelectedImageNodes().size() != 1000 || !window->Session() || !window->Session()->CanUndo()) {
    state.SkipWithError("the selection or the steps were lost");
  }
}

// The longest the event loop went without turning while `work` (a handler
// that runs long work on a worker) ran, a 1 ms timer noting each gap: until
// the work's end (jobFinished), and until the handler returned, having
// applied the outcome and shown the selected picture again.
struct Gaps {
  double until_done = 0;
  double whole = 0;
};
Gaps LongestGaps(velmora::TMaster& window, const std::function<void()>& work) {
  Gaps gaps;
  const LoopGapMeter meter;
  const auto done =
      QObject::connect(&window, &velmora::TMaster::jobFinished, [&] { gaps.until_done = meter.Longest(); });
  work();
  QObject::disconnect(done);
  gaps.whole = meter.Longest();
  return gaps;
}

// The time measured is the longest gap until the work is done; the counter
// whole_ms the longest over the whole handler, the outcome applied and the
// selected picture decoded again on the GUI thread as any selection is.
// Ctrl+S of the 1 GB file with one record replaced (undone or redone after
// each save, so that the next has an edit), or Convert of the selected 1024 x
// 1024 BC7 image to 25C (undone after each).
void LargeFileLongestGap(benchmark::State& state, const EditFile& file, bool convert) {
  const std::unique_ptr<velmora::TMaster> window = EditWindow(file, kLargeEditRecords / 2);
  if (!window) {
    state.SkipWithError("the replace did not happen");
    return;
  }
  if (convert) {
    // The next image, one of the file's 1024 x 1024 BC7 records.
    QTreeWidgetItem* replaced = window->TreeView1->currentItem();
    window->TreeView1->setCurrentItem(replaced->parent()->child(replaced->parent()->indexOfChild(replaced) + 1));
    window->TreeView1->reportNow();
  }
  double whole = 0;
  for (auto _ : state) {
    const Gaps gaps = LongestGaps(*window, [&] { convert ? window->ConvertClick() : window->SaveClick(); });
    whole = std::max(whole, gaps.whole);
    // Saved: nothing pending; converted: the conversion pending.
    if (window->Session()->IsEdited() != convert) {
      state.SkipWithError("the save or the conversion failed");
      break;
    }
    state.SetIterationTime(gaps.until_done);
    // The replace undone after a save of it, redone after a save without.
    window->Session()->CanUndo() ? window->UndoClick() : window->RedoClick();
    if (!window->Session()->IsEdited()) {
      state.SkipWithError("the undo failed");
      break;
    }
  }
  state.counters["whole_ms"] = whole * 1e3;
}

// The same measure over an idle event loop for as long as a save takes: the
// gaps the machine itself makes (other processes, the scheduler).
void IdleLongestGap(benchmark::State& state) {
  velmora::TMaster window;
  for (auto _ : state) {
    const Gaps gaps = LongestGaps(window, [] {
      QEventLoop loop;
      QTimer::singleShot(3000, &loop, &QEventLoop::quit);
      loop.exec();
    });
    state.SetIterationTime(gaps.whole);
  }
}

std::vector<Target> RegisterEditBenchmarks() {
  std::vector<Target> targets;
  if (const std::shared_ptr<const EditFile> small = WriteEditFile("1200", kEditRecords, SmallRecord)) {
    benchmark::RegisterBenchmark("UndoRedoReplace/window_1200", [small](benchmark::State& state) {
      UndoRedoInWindow(state, *small);
    });
    benchmark::RegisterBenchmark("UndoRedoReplace/model_1200", [small](benchmark::State& state) {
      UndoRedoInModel(state, *small);
    });
    targets.push_back(MicrosecondsPerItemAtMost("undo + redo of a replace, 1,200 records: GUI thread",
                                                "UndoRedoReplace/window_1200", 1, 1000));
    targets.push_back(Reported("undo + redo of a replace, 1,200 records: the edit model alone",
                               "UndoRedoReplace/model_1200", 1));
    benchmark::RegisterBenchmark("OffsetsOfSelection/window_1000_of_1200", [small](benchmark::State& state) {
      OffsetsOfSelection(state, *small);
    })->Unit(benchmark::kMillisecond);
    targets.push_back(MicrosecondsPerItemAtMost("offsets of 1,000 selected images of 1,200: the window's step",
                                                "OffsetsOfSelection/window_1000_of_1200", 1, 50000));
  }
  if (const std::shared_ptr<const EditFile> large = WriteEditFile("1gb", kLargeEditRecords, LargeRecord)) {
    benchmark::RegisterBenchmark("SaveLongestGap/1gb", [large](benchmark::State& state) {
      LargeFileLongestGap(state, *large, false);
    })->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ConvertLongestGap/1gb", [large](benchmark::State& state) {
      LargeFileLongestGap(state, *large, true);
    })->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("IdleLongestGap/3s", IdleLongestGap)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    targets.push_back(Reported("an idle event loop, 3 s: longest gap (the machine's own)",
                               "IdleLongestGap/3s/iterations:3/manual_time", 1));
    targets.push_back(MicrosecondsPerItemAtMost("saving a 1.05 GB file: longest the GUI thread was blocked",
                                                "SaveLongestGap/1gb/iterations:3/manual_time", 1, 100000));
    targets.push_back(MicrosecondsPerItemAtMost("converting a 1024 x 1024 image of it: longest block",
                                                "ConvertLongestGap/1gb/iterations:3/manual_time", 1, 100000));
  }
  return targets;
}

}  // namespace
}  // namespace velmora_bench

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::vector<velmora_bench::Target> targets = velmora_bench::RegisterViewerBenchmarks();
  for (velmora_bench::Target& target : velmora_bench::RegisterScreenBenchmarks()) targets.push_back(std::move(target));
  for (velmora_bench::Target& target : velmora_bench::RegisterEditBenchmarks()) targets.push_back(std::move(target));
  return velmora_bench::RunBenchmarksAndCheck(argc, argv, targets);
}
