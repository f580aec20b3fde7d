/*
 * Parses KeyValues text into a tree of VdfNode and picks Steam's library folders and a game's
 * install folder out of such trees. LoadVdf reads a file within the size cap and passes its bytes
 * to ParseVdf, where a VdfReader splits them into tokens and builds sections by recursion. A
 * syntax error or an exceeded cap gives nullopt, never a partial tree. SteamLibraryPaths and
 * SteamInstallDir work on a parsed tree and do not touch the disk.
 */
#include "workbench/discovery/vdf.h"

#include <QFile>

namespace velmora {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One token of the text.
struct Token {
  // End is the default kind, so an empty Token means the end of the text. Condition never reaches
  // ReadPairs, because NextSkippingConditions drops it.
  enum class Kind { End, Open, Close, String, Condition, Error };
  Kind kind = Kind::End;
  QString text;
};

// Good for one ReadFile call: the position and the pair count run on through all nested sections
// and are not reset. It keeps a view of the text, which must outlive the reader.
class VdfReader {
 public:
  VdfReader(std::string_view text, const VdfLimits& limits) : text_(text), limits_(limits) {}

  std::optional<VdfNode> ReadFile() {
    VdfNode root;
    root.section = true;
    if (!ReadPairs(root, 0)) return std::nullopt;
    return root;
  }

 private:
  // Reads pairs into `section` up to its closing brace (depth > 0) or the
  // end of the text (depth 0).
  bool ReadPairs(VdfNode& section, int depth) {
    for (;;) {
      Token key = NextSkippingConditions();
      switch (key.kind) {
        // The end of the text is right only at the top level and a closing brace only inside a
        // section, so "a" { "b" "c" without its last brace fails here at depth 1.
        case Token::Kind::End: return depth == 0;
        case Token::Kind::Close: return depth > 0;
        case Token::Kind::String: break;
        default: return false;  // a brace where a key belongs, or a broken token
      }
      // Sections count as pairs as well, and nested pairs share the counter: "a" { "b" "c" }
      // counts two.
      if (++pairs_ > limits_.max_pairs) return false;
      VdfNode node;
      node.key = std::move(key.text);
      const Token next = NextSkippingConditions();
      if (next.kind == Token::Kind::String) {
        node.value = next.text;
      } else if (next.kind == Token::Kind::Open) {
        // Also bounds the recursion. With a limit of 16, the sixteenth nested section is read and
        // the seventeenth refuses the file.
        if (depth + 1 > limits_.max_depth) return false;
        node.section = true;
        if (!ReadPairs(node, depth + 1)) return false;
      } else {
        return false;  // a key without a value
      }
      section.children.push_back(std::move(node));
    }
  }

  Token NextSkippingConditions() {
    Token token = Next();
    while (token.kind == Token::Kind::Condition) token = Next();
    return token;
  }

  Token Next() {
    SkipSpaceAndComments();
    if (pos_ >= text_.size()) return {};
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      return {Token::Kind::Open, {}};
    }
    if (c == '}') {
      ++pos_;
      return {Token::Kind::Close, {}};
    }
    if (c == '"') return Quoted();
    if (c == '[') {
      const std::size_t close = text_.find(']', pos_);
      if (close == std::string_view::npos) return {Token::Kind::Error, {}};
      pos_ = close + 1;
      return {Token::Kind::Condition, {}};
    }
    // The character here is no space, brace or quote, so the token takes at least one byte and the
    // reader moves on. Backslashes stay as written, and "//" inside the run does not start a
    // comment.
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != '{' &&
           text_[pos_] != '}' && text_[pos_] != '"') {
      ++pos_;
    }
    return {Token::Kind::String, Utf8(start, pos_)};
  }

  // From the opening quote to the closing one; escapes as Valve's reader
  // takes them. A string without its closing quote is an error.
  Token Quoted() {
    ++pos_;
    QString text;
    // Plain bytes are decoded a whole run at a time, which keeps multi-byte UTF-8 characters
    // together. In "D:\\Games" the run "D:" is added, then one backslash, and a new run starts at
    // "G".
    std::size_t run = pos_;  // start of the pending run of plain bytes
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        text += Utf8(run, pos_);
        ++pos_;
        return {Token::Kind::String, std::move(text)};
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      text += Utf8(run, pos_);
      // A backslash as the last byte has nothing to escape, and the string is unterminated.
      if (pos_ + 1 >= text_.size()) break;
      const char e = text_[pos_ + 1];
      switch (e) {
        case 'n': text += u'\n'; break;
        case 't': text += u'\t'; break;
        case 'r': text += u'\r'; break;
        default: text += QChar(static_cast<char16_t>(static_cast<unsigned char>(e))); break;
      }
      pos_ += 2;
      run = pos_;
    }
    return {Token::Kind::Error, {}};
  }

  void SkipSpaceAndComments() {
    while (pos_ < text_.size()) {
      if (IsSpace(text_[pos_])) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  QString Utf8(std::size_t begin, std::size_t end) const {
    return QString::fromUtf8(text_.data() + begin, static_cast<qsizetype>(end - begin));
  }

  std::string_view text_;
  VdfLimits limits_;
  std::size_t pos_ = 0;
  int pairs_ = 0;
};

bool IsDecimal(QStringView text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

}  // namespace

// Returns the first match whether it is a value or a section, so callers check `section`
// themselves. The pointer leads into `children` and lasts only while that vector is unchanged.
const VdfNode* VdfNode::Child(QStringView name) const {
  for (const VdfNode& child : children) {
    if (QStringView(child.key).compare(name, Qt::CaseInsensitive) == 0) return &child;
  }
  return nullptr;
}

std::optional<QString> VdfNode::ValueOf(QStringView name) const {
  for (const VdfNode& child : children) {
    // A section with the same key is passed over, and the search goes on to a later value.
    if (!child.section && QStringView(child.key).compare(name, Qt::CaseInsensitive) == 0) {
      return child.value;
    }
  }
  return std::nullopt;
}

std::optional<VdfNode> ParseVdf(std::string_view text, const VdfLimits& limits) {
  // Repeated here because text can arrive without going through LoadVdf.
  if (static_cast<qint64>(text.size()) > limits.max_bytes) return std::nullopt;
  return VdfReader(text, limits).ReadFile();
}

std::optional<VdfNode> LoadVdf(const QString& path, const VdfLimits& limits) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // One byte more than allowed tells a file that is too large apart.
  const QByteArray bytes = file.read(limits.max_bytes + 1);
  if (bytes.size() > limits.max_bytes) return std::nullopt;
  return ParseVdf(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), limits);
}

std::vector<QString> SteamLibraryPaths(const VdfNode& file) {
  std::vector<QString> paths;
  const VdfNode* folders = file.Child(u"libraryfolders");
  if (!folders || !folders->section) return paths;
  for (const VdfNode& entry : folders->children) {
    // Other keys of the older layout ("TimeNextStatsReport",
    // "ContentStatsID") are not libraries.
    if (!IsDecimal(entry.key)) continue;
    // The newer layout holds the path inside a section, the older one as the value itself. A
    // section without "path" gives an empty string, which the next line skips.
    QString path = entry.section ? entry.ValueOf(u"path").value_or(QString()) : entry.value;
    if (path.isEmpty() || path.contains(QChar(u'\0'))) continue;
    paths.push_back(std::move(path));
    // Tested after adding, so skipped entries do not use up the cap.
    if (static_cast<int>(paths.size()) == kMaxSteamLibraries) break;
  }
  return paths;
}

std::optional<QString> SteamInstallDir(const VdfNode& manifest) {
  const VdfNode* state = manifest.Child(u"AppState");
  if (!state || !state->section) return std::nullopt;
  std::optional<QString> dir = state->ValueOf(u"installdir");
  // The name is to be one folder below the library, so names that mean the library's parent or the
  // folder itself are refused, as are separators and colons below.
  if (!dir || dir->isEmpty() || *dir == u"." || *dir == u"..") return std::nullopt;
  for (const QChar c : *dir) {
    if (c == u'/' || c == u'\\' || c == u':' || c == u'\0') return std::nullopt;
  }
  return dir;
}

}  // namespace velmora
