// Finding the resource folder: a fake home with a Wine prefix, a Steam root
// whose libraryfolders.vdf lists a second library holding the game (in upper
// case, as Linux installs often have it) and the game's Proton prefix. Each
// rule wins while its folder exists and is passed over once it is removed;
// broken or hostile Steam files cost only their own candidate. And the
// KeyValues reader those files go through. No widgets.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>

#include "workbench/discovery/discovery.h"
#include "workbench/discovery/vdf.h"

namespace {

bool WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray SystemReg(const QByteArray& values) {
  return "WINE REGISTRY Version 2\n#arch=win64\n\n"
         "[Software\\\\Wow6432Node\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0] 1\n" +
         values;
}

QByteArray Manifest(const QByteArray& installDir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"361670\"\n\t\"name\"\t\t\"STAR WARS X-Wing Alliance\"\n"
         "\t\"installdir\"\t\t\"" + installDir + "\"\n}\n";
}

// Where the fixture puts each rule's folder, relative to the temporary root;
// a prefix's folders as Wine reaches them, through its drive links.
constexpr char kRule1[] = "prefix/dosdevices/c:/Games/XWA/RESDATA/";
constexpr char kRule2[] = "prefix/dosdevices/c:/Games/XWA2/ResData/";
constexpr char kSteam[] = "lib2/STEAMAPPS/common/Star Wars X-Wing Alliance/RESDATA/";
constexpr char kProton[] = "lib2/STEAMAPPS/compatdata/361670/pfx/dosdevices/c:/XWA/resdata/";
constexpr char kSteamRoot[] = "home/.local/share/Steam";

std::optional<velmora::VdfNode> Parse(const QByteArray& text, const velmora::VdfLimits& limits = {}) {
  return velmora::ParseVdf(std::string_view(text.constData(), std::size_t(text.size())), limits);
}

}  // namespace

class DiscoveryTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString root_;

  QString At(const QString& relative) const { return root_ + u'/' + relative; }

  velmora::DiscoverySources Sources() const {
    velmora::DiscoverySources sources;
    sources.winePrefix = At("prefix");
    sources.steamRoots = velmora::SteamRootsUnder(At("home"));
    sources.current = QDir(At("cwd"));
    return sources;
  }

  QString Found() const { return velmora::DiscoverResDataDir(Sources()).resDataDir; }

  // Every rule's folder exists: a Wine prefix with both values, a Steam root
  // listing itself and lib2, the game and its Proton prefix in lib2.
  void BuildWorld() {
    QVERIFY(WriteText(At("prefix/system.reg"),
                      SystemReg("\"Executable\"=\"C:\\\\Games\\\\xwa\\\\XWINGALLIANCE.EXE\"\n"
                                "\"Install Path\"=\"C:\\\\GAMES\\\\xwa2\"\n")));
    QVERIFY(QDir().mkpath(At("prefix/dosdevices")));
    QVERIFY(QDir().mkpath(At("prefix/drive_c")));
    QVERIFY(QFile::link("../drive_c", At("prefix/dosdevices/c:")));
    QVERIFY(QDir().mkpath(At(kRule1)));
    QVERIFY(QDir().mkpath(At(kRule2)));

    QVERIFY(WriteText(At(kSteamRoot) + "/steamapps/libraryfolders.vdf",
                      "\"libraryfolders\"\n{\n"
                      "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + At(kSteamRoot).toUtf8() + "\"\n"
                      "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n\t\t}\n\t}\n"
                      "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + At("lib2").toUtf8() + "\"\n"
                      "\t\t\"apps\"\n\t\t{\n\t\t\t\"361670\"\t\t\"734003200\"\n\t\t}\n\t}\n}\n"));
    QVERIFY(QDir().mkpath(At("home/.steam")));
    QVERIFY(QFile::link(At(kSteamRoot), At("home/.steam/steam")));
    QVERIFY(WriteText(At("lib2/STEAMAPPS/APPMANIFEST_361670.ACF"), Manifest("Star Wars X-Wing Alliance")));
    QVERIFY(QDir().mkpath(At(kSteam)));
    const QString pfx = At("lib2/STEAMAPPS/compatdata/361670/pfx");
    QVERIFY(WriteText(pfx + "/system.reg", SystemReg("\"Executable\"=\"C:\\\\XWA\\\\xwa.exe\"\n")));
    QVERIFY(QDir().mkpath(pfx + "/dosdevices"));
    QVERIFY(QDir().mkpath(pfx + "/drive_c"));
    QVERIFY(QFile::link("../drive_c", pfx + "/dosdevices/c:"));
    QVERIFY(QDir().mkpath(At(kProton)));
    QVERIFY(QDir().mkpath(At("cwd")));
  }

  void Remove(const QString& relative) {
    const QString path = At(relative);
    QVERIFY2(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path),
             qPrintable(relative));
  }

 private slots:
  void init() {
#ifdef Q_OS_WIN
    // There the registry and Steam's own keys decide; the Wine prefixes,
    // Proton prefixes and linked Linux Steam roots built here are not looked
    // at. The KeyValues reader needs no world.
    if (!QByteArray(QTest::currentTestFunction()).startsWith("vdf")) {
      QSKIP("Wine and Linux Steam layouts are not looked at on Windows");
    }
    return;
#endif
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    root_ = dir_->path();
    BuildWorld();
  }
  void cleanup() { dir_.reset(); }

  // Each row removes folders and names the folder that must win then.
  void eachRuleWinsInTurn_data() {
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("expected");  // relative to the temporary root
    QTest::newRow("1 Executable, matched without case") << QStringList{} << kRule1;
    QTest::newRow("2 Install Path when 1's folder is missing") << QStringList{kRule1} << kRule2;
    QTest::newRow("3 Steam, the game in the second library")
        << QStringList{kRule1, kRule2} << kSteam;
    QTest::newRow("3 Steam without the Wine prefix")
        << QStringList{"prefix"} << kSteam;
    QTest::newRow("3 Proton prefix when the manifest's folder is missing")
        << QStringList{kRule1, kRule2, "lib2/STEAMAPPS/common"} << kProton;
    QTest::newRow("3 no manifest: the library and its prefix are passed over")
        << QStringList{kRule1, kRule2, "lib2/STEAMAPPS/APPMANIFEST_361670.ACF"} << "";
  }
  void eachRuleWinsInTurn() {
    QFETCH(QStringList, removed);
    QFETCH(QString, expected);
    for (const QString& path : removed) Remove(path);
    const velmora::Discovery found = velmora::DiscoverResDataDir(Sources());
    if (expected.isEmpty()) {
      QVERIFY(!found.found);
      QCOMPARE(found.resDataDir, "resdata/");  // relative, as a missing value gives it
    } else {
      QVERIFY2(found.found, qPrintable(found.Trace()));
      QCOMPARE(found.resDataDir, At(expected));
    }
    // The trace holds one taken step, the last, and says why the others lost.
    QVERIFY(!found.steps.empty());
    QVERIFY(found.steps.back().taken);
    for (std::size_t i = 0; i + 1 < found.steps.size(); ++i) {
      QVERIFY(!found.steps[i].taken);
      QVERIFY(!found.steps[i].verdict.isEmpty());
    }
  }

  void relativeResdataWhenNothingIsFound() {
    for (const char* path : {"prefix", "lib2", "home"}) Remove(path);
    QVERIFY(QDir().mkpath(At("cwd/ResData")));
    const velmora::Discovery found = velmora::DiscoverResDataDir(Sources());
    QVERIFY(!found.found);
    QCOMPARE(found.resDataDir, "ResData/");  // the current folder's, as named on disk
    QVERIFY(found.Trace().contains("4 relative resdata"));
  }

  // A value of the wrong type kept the current folder itself; it still does
  // when nothing else is found, and no longer hides Steam.
  void wrongTypeKeepsTheEmptyPath() {
    QVERIFY(WriteText(At("prefix/system.reg"), SystemReg("\"Executable\"=dword:00000001\n")));
    QCOMPARE(Found(), At(kSteam));
    Remove("lib2");
    QCOMPARE(Found(), "");
  }

  // Broken or hostile Steam files cost their own candidate and nothing more.
  void brokenSteamFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    const QString manifest = "lib2/STEAMAPPS/APPMANIFEST_361670.ACF";
    const QString list = QString(kSteamRoot) + "/steamapps/libraryfolders.vdf";
    QTest::newRow("manifest climbs out of common") << manifest << Manifest("..\\\\..") << kProton;
    QTest::newRow("manifest names a path") << manifest << Manifest("/etc") << kProton;
    QTest::newRow("manifest without installdir")
        << manifest << QByteArray("\"AppState\" { \"appid\" \"361670\" }") << kProton;
    QTest::newRow("manifest unterminated") << manifest << QByteArray("\"AppState\" { \"installdir\" \"Star")
                                           << kProton;
    QTest::newRow("manifest nested too deep") << manifest << QByteArray(40, '{') << kProton;
    QTest::newRow("manifest is binary") << manifest << QByteArray("\0\xff{\"\x01", 5) << kProton;
    QTest::newRow("library list unbalanced") << list << QByteArray("\"libraryfolders\" { \"1\" {") << "";
    QTest::newRow("library list names nothing that exists")
        << list << QByteArray("\"libraryfolders\" { \"1\" { \"path\" \"/no/such/library\" } }") << "";
  }
  void brokenSteamFiles() {
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    Remove(kRule1);
    Remove(kRule2);
    QVERIFY(WriteText(At(file), text));
    const velmora::Discovery found = velmora::DiscoverResDataDir(Sources());
    QCOMPARE(found.resDataDir, expected.isEmpty() ? QString("resdata/") : At(expected));
  }

  // The game in the root's own library, found through the older layout of
  // libraryfolders.vdf and through the Flatpak client's root.
  void otherRootsAndLayouts_data() {
    QTest::addColumn<QString>("steamRoot");
    QTest::addColumn<QByteArray>("list");
    QTest::newRow("older layout, root library")
        << QString(kSteamRoot)
        << QByteArray("\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1\"\n\t\"1\"\t\"/no/such\"\n}\n");
    QTest::newRow("Flatpak root, no list") << QString("home/.var/app/com.valvesoftware.Steam/.local/share/Steam")
                                           << QByteArray();
  }
  void otherRootsAndLayouts() {
    QFETCH(QString, steamRoot);
    QFETCH(QByteArray, list);
    for (const char* path : {"prefix", "lib2", "home/.local", "home/.steam"}) Remove(path);
    if (!list.isEmpty()) QVERIFY(WriteText(At(steamRoot) + "/SteamApps/libraryfolders.vdf", list));
    QVERIFY(WriteText(At(steamRoot) + "/SteamApps/appmanifest_361670.acf", Manifest("XWA")));
    QVERIFY(QDir().mkpath(At(steamRoot) + "/SteamApps/common/XWA/ResData"));
    QCOMPARE(Found(), At(steamRoot) + "/SteamApps/common/XWA/ResData/");
  }

  // ~/.steam/steam links to ~/.local/share/Steam: looked at once.
  void linkedRootIsReadOnce() {
    Remove(kRule1);
    Remove(kRule2);
    Remove("lib2");
    const velmora::Discovery found = velmora::DiscoverResDataDir(Sources());
    QVERIFY(found.Trace().contains("the same folder as an earlier root"));
    int manifests = 0;
    for (const auto& step : found.steps) manifests += step.verdict == "no app manifest";
    QCOMPARE(manifests, 1);  // the root library; lib2 does not exist
  }

  void vdf_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("libraries");  // empty: see installDir
    QTest::addColumn<QString>("installDir");     // "-": none
    QTest::newRow("Steam's layout, with escapes and a comment")
        << QByteArray("// written by Steam\n\"libraryfolders\"\n{\n\"0\" { \"path\" \"C:\\\\Program Files (x86)\\\\Steam\" }\n"
                      "\"1\" { \"label\" \"\" \"path\" \"D:\\\\Games\" }\n}\n")
        << QStringList{"C:\\Program Files (x86)\\Steam", "D:\\Games"} << "-";
    QTest::newRow("unquoted tokens and a condition")
        << QByteArray("libraryfolders { 1 /mnt/a [$LINUX] 2 { path /mnt/b } }")
        << QStringList{"/mnt/a", "/mnt/b"} << "-";
    QTest::newRow("keys without case") << QByteArray("\"LIBRARYFOLDERS\" { \"0\" { \"PATH\" \"/x\" } }")
                                       << QStringList{"/x"} << "-";
    QTest::newRow("manifest") << Manifest("Star Wars X-Wing Alliance") << QStringList{}
                              << "Star Wars X-Wing Alliance";
    QTest::newRow("manifest with a drive") << Manifest("C:x") << QStringList{} << "-";
    QTest::newRow("manifest with a dot-dot") << Manifest("..") << QStringList{} << "-";
  }
  void vdf() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, libraries);
    QFETCH(QString, installDir);
    const auto parsed = Parse(text);
    QVERIFY(parsed);
    QStringList found;
    for (const QString& path : velmora::SteamLibraryPaths(*parsed)) found << path;
    QCOMPARE(found, libraries);
    const auto dir = velmora::SteamInstallDir(*parsed);
    QCOMPARE(dir.value_or("-"), installDir);
  }

  void vdfRefusesBrokenAndOversizedText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("unterminated string") << QByteArray("\"a\" \"b");
    QTest::newRow("key without value") << QByteArray("\"a\"");
    QTest::newRow("section not closed") << QByteArray("a { b c");
    QTest::newRow("stray closing brace") << QByteArray("a b }");
    QTest::newRow("brace as key") << QByteArray("{ a b }");
    QTest::newRow("condition not closed") << QByteArray("a b [$WIN32");
    QTest::newRow("too deep") << QByteArray("a ").repeated(1) + QByteArray("{ a ").repeated(17) +
                                     QByteArray("b") + QByteArray(" }").repeated(17);
    QTest::newRow("too many pairs") << QByteArray("a b ").repeated(20001);
  }
  void vdfRefusesBrokenAndOversizedText() {
    QFETCH(QByteArray, text);
    QVERIFY(!Parse(text));
  }

  void vdfLimitsAreTheCaller() {
    const QByteArray deep = "a { a { a { b c } } }";
    QVERIFY(Parse(deep));
    velmora::VdfLimits shallow;
    shallow.max_depth = 2;
    QVERIFY(!Parse(deep, shallow));
    velmora::VdfLimits small;
    small.max_bytes = 4;
    QVERIFY(!Parse(deep, small));
    QVERIFY(WriteText(At("big.vdf"), deep));
    QVERIFY(velmora::LoadVdf(At("big.vdf")));
    QVERIFY(!velmora::LoadVdf(At("big.vdf"), small));
    QVERIFY(!velmora::LoadVdf(At("none.vdf")));
  }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "discovery_test.moc"
