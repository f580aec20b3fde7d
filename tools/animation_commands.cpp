/*
 * Turns the words of the two animation commands into settings, runs the workbench's steps with
 * them, and ends in one printed line and an exit status. Both commands check their arguments
 * before the input is opened, so bad usage costs no file work. An export goes from the file's
 * records to the group's frames to the encoder; an import goes from pictures to records to an edit
 * plan, which is then written as a new archive. Nothing is kept between runs: settings, plan and
 * thread pool live inside one call.
 */
#include "tools/animation_commands.h"

#include <optional>

#include "datfile/dat_edit.h"
#include "datfile/thread_pool.h"
#include "tools/edit_support.h"
#include "tools/messages.h"
#include "workbench/animation.h"
#include "workbench/animation_export.h"
#include "workbench/animation_import.h"

namespace dattool {
namespace {

using velmora::AnimationFormat;

// A whole number from low to high, or nullopt.
std::optional<int> ParseCount(const QString& text, int low, int high) {
  // toInt takes the text whole, so "30fps", an empty text and a number too big for int all leave
  // ok false. The range is inclusive: with 0 to 65535, "65535" passes and "65536" gives nullopt.
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < low || value > high) return std::nullopt;
  return value;
}

QString GroupText(std::uint16_t group) { return QStringLiteral("group %1").arg(group); }

// export-animation FILE GROUP OUT [--fps N] [--loop N] [--placement P] [--sheet]
int RunExportAnimation(const Console& console, const QStringList& positional,
                       const AnimationCommandOptions& options) {
  const QString& file = positional[1];
  const QString& out = positional[3];
  const std::optional<std::uint16_t> group = ParseId(positional[2]);
  if (!group) return UsageError(console, QStringLiteral("GROUP must be a number from 0 to 65535, not '%1'").arg(positional[2]));
  // An option that was not given arrives as an empty string and leaves the default in settings
  // untouched.
  velmora::AnimationOptions settings;
  if (!options.fps.isEmpty()) {
    const std::optional<int> fps = ParseCount(options.fps, velmora::kMinFps, velmora::kMaxFps);
    if (!fps) {
      return UsageError(console, QStringLiteral("--fps takes a whole number from %1 to %2, not '%3'")
                                     .arg(velmora::kMinFps)
                                     .arg(velmora::kMaxFps)
                                     .arg(options.fps));
    }
    settings.fps = *fps;
  }
  if (!options.loop.isEmpty()) {
    // GIF's loop count is 16 bits.
    const std::optional<int> loops = ParseCount(options.loop, 0, 65535);
    // This asks whether there is a number, not whether it is zero: --loop 0 gives an optional
    // holding 0 and passes.
    if (!loops) return UsageError(console, QStringLiteral("--loop takes a whole number from 0 (forever) to 65535, not '%1'").arg(options.loop));
    settings.loops = *loops;
  }
  if (!options.placement.isEmpty()) {
    // The field is itself optional, so an unknown word shows as an empty value. The test has to
    // stay inside this block, because without --placement an empty value is a valid setting.
    settings.placement = velmora::ParsePlacement(options.placement);
    if (!settings.placement) {
      return UsageError(console, QStringLiteral("unknown placement '%1': offsets or centre").arg(options.placement));
    }
  }
  std::optional<AnimationFormat> format = velmora::AnimationFormatOfName(out);
  if (options.sheet) {
    // The sheet shares its .png ending with APNG, so the name is first read as Apng and then
    // switched to Sheet. An unknown ending is nullopt, which also differs from Apng, so it is
    // refused here too.
    if (format != AnimationFormat::Apng) return UsageError(console, QStringLiteral("--sheet writes a PNG: OUT must end in .png"));
    format = AnimationFormat::Sheet;
  }
  if (!format) return UsageError(console, QStringLiteral("OUT must end in .png (APNG) or .gif: ") + out);

  QString error;
  const std::optional<std::vector<velmora::Content>> records = velmora::RecordsOfFile(file, &error);
  if (!records) {
    FileMessage(console, file, error);
    return kExitFailure;
  }
  const velmora::GroupFrames frames = velmora::FramesOfGroup(file, *records, *group);
  // The file was read, so a group without frames counts as an image not found, exit 1, and not as
  // an unreadable file, exit 2.
  if (frames.empty()) {
    FileMessage(console, file, GroupText(*group) + QStringLiteral(": no such group"));
    return kExitNoImage;
  }
  datfile::ThreadPool pool(options.edit.jobs);
  const velmora::AnimationExport result = velmora::ExportAnimation(frames, *format, out, settings, pool);
  if (!result.ok()) {
    // The export names the file at fault. When that is FILE, the fault lies in one of the group's
    // images, so the text is led by group and "image" and the exit is 1; otherwise it is exit 2
    // with the error as it stands.
    const bool about_file = result.error_file == file;
    FileMessage(console, result.error_file, about_file ? GroupText(*group) + QStringLiteral(" image ") + result.error
                                                       : result.error);
    return about_file ? kExitNoImage : kExitFailure;
  }
  if (*format == AnimationFormat::Sheet) {
    // The file name goes in last, so a "%1" inside it is not taken for a place still to be filled.
    PrintLine(console.out, QStringLiteral("%1: %2 frames in a %3 x %4 sheet, %5 beside it")
                               .arg(GroupText(*group))
                               .arg(result.frames)
                               .arg(result.width)
                               .arg(result.height)
                               .arg(velmora::SheetJsonName(out)));
  } else {
    // The placement comes from the result, since settings.placement is empty when none was asked
    // for.
    PrintLine(console.out, QStringLiteral("%1: %2 frames on a %3 x %4 canvas (%5), %6 fps")
                               .arg(GroupText(*group))
                               .arg(result.frames)
                               .arg(result.width)
                               .arg(result.height)
                               .arg(velmora::PlacementName(result.placement))
                               .arg(settings.fps));
  }
  return kExitOk;
}

// import-animation FILE GROUP IN -o OUT [--encoding E] [--quality Q] [--crop]
int RunImportAnimation(const Console& console, const QStringList& positional,
                       const AnimationCommandOptions& options) {
  const QString& file = positional[1];
  const QString& in = positional[3];
  const std::optional<std::uint16_t> group = ParseId(positional[2]);
  if (!group) return UsageError(console, QStringLiteral("GROUP must be a number from 0 to 65535, not '%1'").arg(positional[2]));
  if (options.edit.output.isEmpty()) return UsageError(console, QStringLiteral("import-animation needs -o OUT"));
  const AskedEncoding asked = ParseAskedEncoding(console, options.edit);
  if (!asked.ok) return kExitFailure;
  // No --encoding is not an error: asked.ok is true and the encoding empty, which selects the
  // default here.
  const datfile::ImageEncoding encoding = asked.encoding.value_or(datfile::ImageEncoding::Lzma32);
  if (!IsWritable(encoding)) {
    return UsageError(console, QStringLiteral("unknown encoding '%1': %2")
                                   .arg(options.edit.encoding, QString::fromLatin1(kWritableEncodings)));
  }
  const std::optional<BlockSettings> blocks = ParseBlockSettings(console, options.edit);
  if (!blocks) return kExitFailure;

  std::optional<LoadedArchive> loaded = LoadArchive(console, file, true);
  if (!loaded) return kExitFailure;
  // The input whole and checked before anything is encoded or written.
  const velmora::ImportedAnimation animation = velmora::ReadAnimation(in, options.crop);
  if (!animation.ok()) {
    // IN may be a folder, so the message names the file that error_file gives and not IN itself.
    FileMessage(console, animation.error_file, animation.error);
    return kExitFailure;
  }
  datfile::ThreadPool pool(blocks->jobs);
  velmora::ImportedRecords made = velmora::RecordsOfFrames(animation.frames, *group, encoding, *blocks, pool);
  if (!made.error.isEmpty()) {
    FileMessage(console, in, made.error);
    return kExitNoImage;
  }
  datfile::DatEditPlan plan(loaded->layout.value);
  std::size_t replaced = 0;
  // Each comparison adds 0 or 1, so groups 5, 5 and 7 with group 5 asked give 2. The count must
  // come before ReplaceGroup, after which the plan holds the new records.
  for (const auto& record : plan.records()) replaced += record.GroupId == *group;
  velmora::ReplaceGroup(plan, *group, std::move(made.records));
  // The source is moved away here, so loaded must not be read afterwards. The success line waits
  // for the write to return kExitOk.
  const int status = WriteArchive(console, options.edit.output, std::move(loaded->source), plan);
  if (status != kExitOk) return status;
  PrintLine(console.out, QStringLiteral("%1: %2 frames from the %3 as %4%5")
                             .arg(GroupText(*group))
                             .arg(animation.frames.size())
                             .arg(animation.kind)
                             .arg(made.report)
                             .arg(replaced == 0 ? QStringLiteral(", a new group")
                                                : QStringLiteral(", in place of its %1 images").arg(replaced)));
  return kExitOk;
}

}  // namespace

// These two names must stay the same as in the table of Commands() and in the test of
// RunAnimationCommand.
bool IsAnimationCommand(const QString& name) {
  return name == u"export-animation" || name == u"import-animation";
}

int RunAnimationCommand(const Console& console, const QStringList& positional,
                        const AnimationCommandOptions& options) {
  // Any other name runs the import, so callers ask IsAnimationCommand first.
  if (positional[0] == u"export-animation") return RunExportAnimation(console, positional, options);
  return RunImportAnimation(console, positional, options);
}

}  // namespace dattool
