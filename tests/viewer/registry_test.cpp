// The resource folder from the registry: system.reg parsing, the folder rule,
// and the mapping of the Windows path into the Wine prefix. No widgets.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "workbench/discovery/resource_folder.h"
#include "workbench/discovery/wine_registry.h"

using velmora::ExecutableValue;
using velmora::WineRegistry;

namespace {

// A system.reg with a header and the given lines.
QByteArray Reg(const QByteArray& body, const QByteArray& arch = "win64") {
  // The arch line decides which key is looked up, so it is a parameter. The body follows after a
  // blank line, as sections do in such a file.
  return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=" + arch +
         "\n\n" + body;
}

// Four backslashes here are two in the file, which in turn stand for one separator in the key's
// name. The number after the bracket and the #time line are there for the parser to get past.
const QByteArray kKey =
    "[Software\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0] 1700000000\n"
    "#time=1d9c0a0b0c0d0e0\n";
const QByteArray kWowKey =
    "[Software\\\\Wow6432Node\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0] 1700000000\n";

QString ResDataDirOf(const QByteArray& file) {
  return velmora::ResDataDirFromExecutable(
      velmora::ExecutableFromWineRegistry(WineRegistry::Parse(file)));
}

// Makes an empty file together with its parent folders. A folder that could not be made shows up
// as a failed open, so the result covers both steps.
bool MakeFile(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly);
}

}  // namespace

// The slots are defined after the class: moc 6.4 misreads raw string literals
// that hold quotes, and must have seen the whole class before them.
class RegistryTest : public QObject {
  Q_OBJECT

 private slots:
  // Tests the rule alone, on values built by hand, so that a failure here can be told from one in
  // the parser.
  void folderRule_data();
  void folderRule();
  // The lookup table: what system.reg holds, and the Windows ResDataDir.
  void systemReg_data();
  void systemReg();
  void unescape_data();
  void unescape();
  void unescapeUnterminated();
  void parseKeepsArchAndKeys();
  // Mapping a Windows folder into the prefix: the drive's dosdevices link,
  // then each component matched without case against the disk.
  void hostPath_data();
  void hostPath();
  void relativeHostPathStaysRelative();
  void prefixFromEnvironment();
  void missingSystemReg();
};

void RegistryTest::folderRule_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("expected");
  const int ok = int(ExecutableValue::Kind::String);
  QTest::newRow("full path") << ok << R"(C:\Games\Alliance\Alliance.exe)"
                             << R"(C:\Games\Alliance\resdata\)";
  QTest::newRow("name only") << ok << "Alliance.exe" << R"(resdata\)";
  QTest::newRow("drive relative") << ok << "D:Alliance.exe" << R"(D:resdata\)";
  // The last separator here is the colon behind xwa.exe, so the file's name stays in the folder.
  QTest::newRow("colon after backslash") << ok << R"(C:\Games\xwa.exe:stream)"
                                         << R"(C:\Games\xwa.exe:resdata\)";
  // The slashes are ordinary characters to the rule, so the last separator is the colon and Games
  // is lost.
  QTest::newRow("forward slashes are not separators")
      << ok << "C:/Games/xwa.exe" << R"(C:resdata\)";
  QTest::newRow("missing") << int(ExecutableValue::Kind::Missing) << "" << R"(resdata\)";
  // Unlike a missing value, one of the wrong type gives no folder at all.
  QTest::newRow("wrong type") << int(ExecutableValue::Kind::WrongType) << "" << "";
}

void RegistryTest::folderRule() {
  QFETCH(int, kind);
  QFETCH(QString, value);
  QFETCH(QString, expected);
  QCOMPARE(velmora::ResDataDirFromExecutable({ExecutableValue::Kind(kind), value}), expected);
}

// In the raw literals the doubled backslashes are the file's own escapes, and the expected folders
// have single ones. The line end is a separate "\n" literal because a raw literal would keep the
// backslash and the n as two characters.
void RegistryTest::systemReg_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("expected");
  QTest::newRow("full path")
      << Reg(kKey + R"("Executable"="C:\\Games\\Alliance\\Alliance.exe")" "\n")
      << R"(C:\Games\Alliance\resdata\)";
  QTest::newRow("name only") << Reg(kKey + R"("Executable"="Alliance.exe")" "\n") << R"(resdata\)";
  QTest::newRow("drive relative") << Reg(kKey + R"("Executable"="D:Alliance.exe")" "\n")
                                  << R"(D:resdata\)";
  // An empty string acts like a missing value: the folder is relative, not refused.
  QTest::newRow("empty value") << Reg(kKey + R"("Executable"="")" "\n") << R"(resdata\)";
  QTest::newRow("no value") << Reg(kKey + R"("Other"="C:\\x.exe")" "\n") << R"(resdata\)";
  QTest::newRow("no key") << Reg("[Software\\\\Wine] 1\n\"Executable\"=\"C:\\\\x.exe\"\n")
                          << R"(resdata\)";
  QTest::newRow("empty file") << QByteArray() << R"(resdata\)";
  // This row and the next three hold a value under the right name but not of a plain or expandable
  // string type. The expected result is empty, not resdata\, so the type must survive parsing.
  QTest::newRow("dword") << Reg(kKey + "\"Executable\"=dword:00000001\n") << "";
  QTest::newRow("hex") << Reg(kKey + "\"Executable\"=hex:43,00,3a,00\n") << "";
  QTest::newRow("hex(2)") << Reg(kKey + "\"Executable\"=hex(2):43,00,3a,00,00,00\n") << "";
  QTest::newRow("multi string") << Reg(kKey + "\"Executable\"=str(7):\"C:\\\\x.exe\\0\"\n") << "";
  // The expandable type is accepted, but %ProgramFiles% is passed on as it stands.
  QTest::newRow("expandable, unexpanded")
      << Reg(kKey + R"("Executable"=str(2):"%ProgramFiles%\\XWA\\xwa.exe")" "\n")
      << R"(%ProgramFiles%\XWA\resdata\)";
  QTest::newRow("str: string") << Reg(kKey + R"("Executable"=str:"E:\\xwa.exe")" "\n")
                               << R"(E:\resdata\)";
  QTest::newRow("Wow6432Node")
      << Reg(kWowKey + R"("Executable"="C:\\Wow\\xwa.exe")" "\n") << R"(C:\Wow\resdata\)";
  // With both keys in a win64 file the Wow6432Node one wins, whatever the order in the file.
  QTest::newRow("Wow6432Node before the plain key")
      << Reg(kKey + R"("Executable"="C:\\Plain\\xwa.exe")" "\n\n" + kWowKey +
             R"("Executable"="C:\\Wow\\xwa.exe")" "\n")
      << R"(C:\Wow\resdata\)";
  // The same two sections as above; only the arch differs, and it makes the plain key the one that
  // is read.
  QTest::newRow("32-bit prefix has no Wow6432Node")
      << Reg(kKey + R"("Executable"="C:\\Plain\\xwa.exe")" "\n\n" + kWowKey +
                 R"("Executable"="C:\\Wow\\xwa.exe")" "\n",
             "win32")
      << R"(C:\Plain\resdata\)";
  // The presence of the Wow6432Node key settles the choice, not the presence of the value. There
  // is no falling back to C:\Plain.
  QTest::newRow("Wow6432Node key without the value")
      << Reg(kKey + R"("Executable"="C:\\Plain\\xwa.exe")" "\n\n" + kWowKey +
             R"("Other"="x")" "\n")
      << R"(resdata\)";
  QTest::newRow("key and value names without case")
      << Reg("[software\\\\LUCASARTS Entertainment Company LLC\\\\x-wing alliance\\\\V1.0]\n"
             R"("EXECUTABLE"="C:\\Games\\xwa.exe")" "\n")
      << R"(C:\Games\resdata\)";
  QTest::newRow("escaped quotes")
      << Reg(kKey + R"("Executable"="C:\\Games\\\"Best\" Of\\xwa.exe")" "\n")
      << R"(C:\Games\"Best" Of\resdata\)";
  // The escape takes four digits, 00e4, and stops, so the c and e that follow remain letters
  // although they are hex digits too.
  QTest::newRow("hex escape") << Reg(kKey + R"("Executable"="C:\\Sp\x00e4ce\\xwa.exe")" "\n")
                              << QString::fromUtf16(u"C:\\Sp\u00e4ce\\resdata\\");
  // The literal is split after \xa4 because C++ would otherwise read the following "ce" as more
  // digits of the same escape.
  QTest::newRow("UTF-8 text") << Reg(kKey + "\"Executable\"=\"C:\\\\Sp\xc3\xa4" "ce\\\\xwa.exe\"\n")
                              << QString::fromUtf16(u"C:\\Sp\u00e4ce\\resdata\\");
  // \0 is an octal escape for NUL, and D is no octal digit. The text ends there, so the second
  // path must not affect the folder.
  QTest::newRow("ends at NUL")
      << Reg(kKey + R"("Executable"="C:\\Games\\xwa.exe\0D:\\Other\\x.exe")" "\n")
      << R"(C:\Games\resdata\)";
  // The replacement adds a carriage return to the header and key lines as well. The value line
  // already had one and ends up with two, which must not stop it from being read.
  QTest::newRow("CRLF lines")
      << Reg(kKey + "\"Executable\"=\"C:\\\\Games\\\\xwa.exe\"\r\n").replace("\n", "\r\n")
      << R"(C:\Games\resdata\)";
  // A backslash at the end of a line continues the hex data. The parser has to skip the two
  // continued lines and still find the value after them.
  QTest::newRow("binary value over several lines")
      << Reg(kKey + "\"Blob\"=hex:00,01,02,\\\n  03,04,\\\n  05\n"
                    R"("Executable"="C:\\Games\\xwa.exe")" "\n")
      << R"(C:\Games\resdata\)";
  // Without its closing bracket the line opens no key, so the value below it belongs to none and
  // counts as missing.
  QTest::newRow("section without its bracket")
      << Reg("[Software\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0\n"
             R"("Executable"="C:\\Games\\xwa.exe")" "\n")
      << R"(resdata\)";
  // The closing quote is absent, so the whole value is dropped instead of being taken up to the
  // line's end.
  QTest::newRow("value line that is not closed")
      << Reg(kKey + "\"Executable\"=\"C:\\\\Games\\\\xwa.exe\n") << R"(resdata\)";
  // Both sections name the same key; they are merged, and the later value replaces the earlier
  // one.
  QTest::newRow("later section adds to the key")
      << Reg(kKey + R"("Executable"="C:\\One\\xwa.exe")" "\n\n" + kKey +
             R"("Executable"="C:\\Two\\xwa.exe")" "\n")
      << R"(C:\Two\resdata\)";
}

void RegistryTest::systemReg() {
  QFETCH(QByteArray, file);
  QFETCH(QString, expected);
  QCOMPARE(ResDataDirOf(file), expected);
}

// The consumed count is in input bytes and includes the closing quote, so a caller can go on right
// behind it: abc and its quote make 4.
void RegistryTest::unescape_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("consumed");
  QTest::newRow("plain") << QByteArray("abc\"rest") << "abc" << 4;
  QTest::newRow("backslash and quote") << QByteArray("a\\\\b\\\"c\"") << "a\\b\"c" << 8;
  QTest::newRow("controls") << QByteArray("\\n\\t\\r\\a\"") << "\n\t\r\a" << 9;
  // At most four digits belong to the escape: 4142 gives one character and the last 4 stays text.
  // With the backslash, the x and the quote that is 8 bytes.
  QTest::newRow("hex, four digits at most") << QByteArray("\\x41424\"") << "\u4142" "4" << 8;
  // With no digit after it, the x is treated like any other escaped character and stands for
  // itself.
  QTest::newRow("x without digits") << QByteArray("\\xg\"") << "xg" << 4;
  // \101 is octal for 65, the letter A, and \0 gives a NUL that is kept in the text here; cutting
  // at it is left to a later step.
  QTest::newRow("octal") << QByteArray("\\101\\0\"") << QString("A") + QChar(0) << 7;
  QTest::newRow("other escaped characters") << QByteArray("\\]\\q\"") << "]q" << 5;
}

void RegistryTest::unescape() {
  QFETCH(QByteArray, input);
  QFETCH(QString, text);
  QFETCH(int, consumed);
  // The length is passed explicitly, so the view does not depend on a terminating NUL. The second
  // argument is the character that ends the string.
  const auto result = velmora::UnescapeWineString(
      std::string_view(input.constData(), std::size_t(input.size())), '"');
  QVERIFY(result.has_value());
  QCOMPARE(result->text, text);
  QCOMPARE(int(result->consumed), consumed);
}

void RegistryTest::unescapeUnterminated() {
  QVERIFY(!velmora::UnescapeWineString("abc", '"'));
  // The input is abc\" and its quote is escaped, so it is text and does not close the string. In
  // the next case the input ends on a lone backslash.
  QVERIFY(!velmora::UnescapeWineString("abc\\\"", '"'));
  QVERIFY(!velmora::UnescapeWineString("abc\\", '"'));
  // The length of 4 is needed because a view made from the literal alone would stop at the NUL. A
  // raw NUL byte ends the scan, so the quote after it does not count.
  QVERIFY(!velmora::UnescapeWineString(std::string_view("ab\0\"", 4), '"'));
}

void RegistryTest::parseKeepsArchAndKeys() {
  const WineRegistry registry = WineRegistry::Parse(Reg(kKey + "@=\"default\"\n"));
  QCOMPARE(registry.Arch(), "win64");
  QVERIFY(registry.HasKey(velmora::kGameKey));
  QVERIFY(!registry.HasKey(velmora::kGameKeyWow64));
  // The @ line is the key's default value, which is stored under the empty name.
  const velmora::RegistryValue* value = registry.Value(velmora::kGameKey, u"");
  QVERIFY(value);
  QCOMPARE(value->text, "default");
}

// The rows depend on the files and links that hostPath() makes, so a change to either has to be
// matched in the other.
void RegistryTest::hostPath_data() {
  QTest::addColumn<QString>("windows");
  QTest::addColumn<QString>("expected");  // "@" stands for the prefix
  QTest::newRow("components matched without case")
      << R"(C:\GAMES\alliance\RESDATA\)" << "@/dosdevices/c:/Games/Alliance/ResData/";
  // Twin and TWIN both lie on the disk, and an exact match has to beat one that ignores case.
  QTest::newRow("exact name preferred")
      << R"(C:\Games\Alliance\Twin\)" << "@/dosdevices/c:/Games/Alliance/Twin/";
  // games is still corrected to Games, but nothing matches Missing, so from there on the text is
  // kept in its own case.
  QTest::newRow("no match keeps the rest as written")
      << R"(C:\games\Missing\resdata\)" << "@/dosdevices/c:/Games/Missing/resdata/";
  QTest::newRow("drive letter in upper case") << R"(D:\)" << "@/dosdevices/d:/";
  // A Windows drive-relative path would start at that drive's current folder; here it starts at
  // the root, where Resdata is found.
  QTest::newRow("drive relative from the drive's root")
      << R"(D:resdata\)" << "@/dosdevices/d:/Resdata/";
  QTest::newRow("rooted, without drive") << R"(\Games\)" << "@/dosdevices/c:/Games/";
  // The second dot-dot would climb above the drive's root and stays there instead, so the path
  // cannot leave c:.
  QTest::newRow("dot and dot-dot") << R"(C:\Games\..\..\Games\.\Alliance\ResData\)"
                                   << "@/dosdevices/c:/Games/Alliance/ResData/";
  QTest::newRow("forward slashes") << "c:/games/alliance/resdata/"
                                   << "@/dosdevices/c:/Games/Alliance/ResData/";
  QTest::newRow("UNC") << R"(\\server\share\x\)" << "@/dosdevices/unc/server/share/x/";
  QTest::newRow("device prefix") << R"(\\?\C:\Games\)" << "@/dosdevices/c:/Games/";
}

void RegistryTest::hostPath() {
#ifdef Q_OS_WIN
  QSKIP("a Wine prefix's drive links (named c: and d:) cannot exist on a Windows file system");
#endif
  QFETCH(QString, windows);
  QFETCH(QString, expected);
  QTemporaryDir prefix;
  QVERIFY(prefix.isValid());
  const QString root = prefix.path();
  QVERIFY(MakeFile(root + "/drive_c/Games/Alliance/ResData/x.dat"));
  QVERIFY(MakeFile(root + "/drive_c/Games/Alliance/Twin/x"));
  QVERIFY(MakeFile(root + "/drive_c/Games/Alliance/TWIN/x"));
  QVERIFY(MakeFile(root + "/drive_d/Resdata/x"));
  QDir().mkpath(root + "/dosdevices");
  // A relative link target is resolved from the folder that holds the link, so ../drive_c leads
  // from dosdevices to its neighbour in the prefix.
  QVERIFY(QFile::link("../drive_c", root + "/dosdevices/c:"));
  QVERIFY(QFile::link("../drive_d", root + "/dosdevices/d:"));
  // The temporary prefix has a new name in each run, so the rows write @ and it is filled in here.
  QCOMPARE(velmora::WindowsPathToHost(windows, root), expected.replace("@", root));
}

void RegistryTest::relativeHostPathStaysRelative() {
  QTemporaryDir current;
  QVERIFY(MakeFile(current.path() + "/ResData/x.dat"));
  // The folder is used to look up the names' case on disk but does not appear in the result:
  // resdata becomes ResData/, not an absolute path. The prefix plays no part for these paths.
  const QDir here(current.path());
  QCOMPARE(velmora::WindowsPathToHost(uR"(resdata\)", "/nowhere", here), "ResData/");
  // There is no folder named other, so only the separators change.
  QCOMPARE(velmora::WindowsPathToHost(uR"(other\resdata\)", "/nowhere", here), "other/resdata/");
  QCOMPARE(velmora::WindowsPathToHost(uR"(..\resdata\)", "/nowhere", here), "../resdata/");
  QCOMPARE(velmora::WindowsPathToHost(u"", "/nowhere", here), "");
}

void RegistryTest::prefixFromEnvironment() {
  const QByteArray saved = qgetenv("WINEPREFIX");
  qputenv("WINEPREFIX", "/some/prefix");
  QCOMPARE(velmora::WinePrefixFromEnvironment(), "/some/prefix");
  // A variable that is set but empty counts as not set and gives the default in the home folder.
  qputenv("WINEPREFIX", "");
  QCOMPARE(velmora::WinePrefixFromEnvironment(), QDir::homePath() + "/.wine");
  qunsetenv("WINEPREFIX");
  QCOMPARE(velmora::WinePrefixFromEnvironment(), QDir::homePath() + "/.wine");
  // A null array means the variable was not set before, and then it is left unset for the tests
  // that follow.
  if (!saved.isNull()) qputenv("WINEPREFIX", saved);
}

// The first folder exists without a system.reg, the second does not exist. Both must read as
// Missing and not as WrongType, since only Missing leads on to the relative resdata\.
void RegistryTest::missingSystemReg() {
  QTemporaryDir prefix;
  QCOMPARE(int(velmora::ExecutableFromWinePrefix(prefix.path()).kind),
           int(ExecutableValue::Kind::Missing));
  QCOMPARE(int(velmora::ExecutableFromWinePrefix(prefix.path() + "/none").kind),
           int(ExecutableValue::Kind::Missing));
}

// Creates a core application without a GUI, so the tests run where there is no display.
QTEST_GUILESS_MAIN(RegistryTest)
#include "registry_test.moc"
