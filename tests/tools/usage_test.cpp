// The command line itself: help, version, and every kind of bad usage.
#include <gtest/gtest.h>

#include "tool_fixtures.h"

namespace velmora_test {
namespace {

// Text that was asked for belongs on stdout with status 0, and help must leave stderr empty. That
// sets it apart from the usage errors below, which do the opposite.
TEST(VelmoraDatUsage, HelpAndVersionPrintToStdout) {
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Only parts of the help are looked for, so other wording can change freely.
  for (const char* synopsis : {"list FILE [--json]", "export FILE GROUP IMAGE OUT",
                               "export-all FILE DIR [--png|--dds]"}) {
    EXPECT_NE(help.out.find(synopsis), std::string::npos) << synopsis;
  }
  EXPECT_EQ(help.err, "");

  // Here the whole output is compared. The second line depends on the machine that runs the test,
  // so any of the three levels is accepted.
  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // The version, then the kernel level in use.
  EXPECT_TRUE(version.out == "velmora-dat " VELMORA_VERSION "\nkernels: plain\n" ||
              version.out == "velmora-dat " VELMORA_VERSION "\nkernels: avx2\n" ||
              version.out == "velmora-dat " VELMORA_VERSION "\nkernels: avx512\n")
      << version.out;
}

struct UsageCase {
  const char* name;
  QStringList arguments;
  const char* message;  // part of the one line on stderr
};

TEST(VelmoraDatUsage, BadUsageExitsTwoWithOneLine) {
  // The .dat file does not exist: each message shows that usage is checked
  // before any file is opened.
  const QString dat = QStringLiteral("missing.dat");
  // The number cases sit just outside the limits: 65536 is one more than 16 bits can hold, and 0
  // is one below the fewest jobs allowed. For "-1" the message names '1', as the parser reads the
  // minus sign as the start of an option.
  const std::vector<UsageCase> cases = {
      {"no command", {}, "no command given"},
      {"unknown command", {"show", dat}, "unknown command 'show'"},
      {"list without FILE", {"list"}, "usage: velmora-dat list FILE"},
      {"list with two files", {"list", dat, dat}, "usage: velmora-dat list FILE"},
      {"export without OUT", {"export", dat, "1", "2"}, "usage: velmora-dat export FILE"},
      {"export-all without DIR", {"export-all", dat}, "usage: velmora-dat export-all FILE DIR"},
      {"GROUP not a number", {"export", dat, "x", "2", "out.bmp"}, "not 'x' '2'"},
      {"GROUP in hex", {"export", dat, "0x10", "2", "out.bmp"}, "not '0x10' '2'"},
      {"IMAGE above 65535", {"export", dat, "1", "65536", "out.bmp"}, "not '1' '65536'"},
      {"negative IMAGE reads as an option", {"export", dat, "1", "-1", "out.bmp"}, "'1'"},
      {"OUT neither BMP, PNG nor DDS", {"export", dat, "1", "2", "out.gif"}, "must end in .bmp, .png or .dds"},
      {"unknown mode", {"export", dat, "1", "2", "out.bmp", "--mode", "grey"}, "unknown mode 'grey'"},
      {"mode without value", {"export", dat, "1", "2", "out.bmp", "--mode"}, "mode"},
      {"--json on export", {"export", dat, "1", "2", "out.bmp", "--json"}, "--json does not apply to export"},
      {"--png on list", {"list", dat, "--png"}, "--png does not apply to list"},
      {"--mode on list", {"list", dat, "--mode", "mask"}, "--mode does not apply to list"},
      {"unknown option", {"list", dat, "--colour"}, "colour"},
      {"--jobs 0", {"export-all", dat, "out", "--jobs", "0"}, "--jobs takes a whole number from 1 to 256, not '0'"},
      {"--jobs not a number", {"export-all", dat, "out", "--jobs", "all"}, "not 'all'"},
      {"--jobs on export", {"export", dat, "1", "2", "out.bmp", "--jobs", "2"}, "--jobs does not apply to export"},
  };
  for (const UsageCase& c : cases) {
    // Names the case in any failure, since all of them share the checks below.
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    // Also catches silence: an empty stderr counts as 0 lines.
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(run.err.rfind("velmora-dat: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velmora_test
