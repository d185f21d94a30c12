/*
 * Reads INI text into an ordered list of sections and entries, answers lookups on it, edits it and
 * writes it back. A typical path is LoadIniFile, then the typed readers or IniWrite, then
 * SaveIniFile. ParseIni merges repeated sections and keys, so a parsed document holds one of each;
 * the lookups scan in order and take the first match. Lines without a key travel as entries with
 * an empty Key, which the lookups and edits must skip.
 */
#include "common/ini_document.h"

#include <stdexcept>
#include <unordered_map>

#include "common/numbers.h"
#include "common/platform_files.h"
#include "common/text.h"

namespace orvo {

namespace {

const IniSection* FindSection(const IniDocument& doc, std::string_view name) {
  for (const IniSection& s : doc.Sections) {
    if (EqualsIgnoreCase(s.Name, name)) return &s;
  }
  return nullptr;
}

IniSection* FindSection(IniDocument& doc, std::string_view name) {
  // The cast is sound because doc itself is not const here; it lets both overloads share one
  // search.
  return const_cast<IniSection*>(FindSection(static_cast<const IniDocument&>(doc), name));
}

// The first line with content without the byte-order marks and blanks before its text, however
// many: a save writes that line first, so a mark kept would be dropped by the next read.
std::string_view WithoutLeadingMarks(std::string_view line) {
  // Blanks and marks may alternate, so each pass drops the blanks, then one mark, until no mark
  // follows. A line of nothing else ends up empty.
  for (;;) {
    const size_t text = line.find_first_not_of(" \t");
    line.remove_prefix(text == std::string_view::npos ? line.size() : text);
    if (line.substr(0, 3) != "\xEF\xBB\xBF") return line;
    line.remove_prefix(3);
  }
}

}  // namespace

IniDocument ParseIni(std::string_view text) {
  IniDocument doc;
  // Indexes by lower-cased name keep a file of many sections or keys linear to read.
  std::unordered_map<std::string, size_t> section_index;
  // Runs parallel to doc.Sections: key_index[i] maps the lower-cased keys of section i to their
  // positions in its Entries, so both lists must grow together.
  std::vector<std::unordered_map<std::string, size_t>> key_index;
  size_t current = 0;
  bool in_section = false;
  auto open_section = [&](const std::string& name) {
    // A header seen before reopens its first section: after [A], [B], [a], further lines join A,
    // which keeps its first spelling.
    auto [it, added] = section_index.try_emplace(AsciiLower(name), doc.Sections.size());
    if (added) {
      doc.Sections.push_back({name, {}});
      key_index.emplace_back();
    }
    // An index rather than a pointer, since adding a section may move the others in memory.
    current = it->second;
    in_section = true;
  };
  bool first_content = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first_content) line = WithoutLeadingMarks(line);
    const std::string_view trimmed = TrimIniBlanks(line);
    // Blank lines are not stored, so a save does not bring them back. They also leave
    // first_content set, and marks are still removed from the next line.
    if (trimmed.empty()) continue;
    first_content = false;
    // A lone "[" fails the second test, so the text has at least two characters and the
    // subtraction below cannot wrap.
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      open_section(std::string(TrimIniBlanks(trimmed.substr(1, trimmed.size() - 2))));
      continue;
    }
    // Lines before the first section header belong to an unnamed section.
    if (!in_section) open_section("");
    std::vector<IniEntry>& entries = doc.Sections[current].Entries;
    // The search runs on the untrimmed line so that blanks at the end of a value survive.
    const size_t eq = line.find('=');
    const std::string key(eq == std::string_view::npos ? "" : TrimIniBlanks(line.substr(0, eq)));
    // An empty key covers both a line without "=" and one such as "=5"; past this test eq is a
    // real position.
    if (trimmed.front() == ';' || trimmed.front() == '#' || key.empty()) {
      entries.push_back({"", std::string(line)});  // kept verbatim, never looked up
      continue;
    }
    const std::string value(line.substr(eq + 1));
    // The position counts comment entries too. For "a=1", "; note", "A=2" the key a maps to 0, and
    // the third line changes that entry's value to 2 without adding one.
    auto [it, added] = key_index[current].try_emplace(AsciiLower(key), entries.size());
    if (added) {
      entries.push_back({key, value});
    } else {
      entries[it->second].Value = value;  // a repeated key: the later line wins
    }
  }
  return doc;
}

std::string IniText(const IniDocument& doc) {
  std::string out;
  bool first = true;
  for (const IniSection& s : doc.Sections) {
    if (!first) out += "\r\n";
    first = false;
    // Only a leading unnamed section goes without a header. Elsewhere "[]" is written, or its
    // lines would join the section before it on the next read.
    if (!s.Name.empty() || &s != &doc.Sections.front()) out += "[" + s.Name + "]\r\n";
    for (const IniEntry& e : s.Entries) {
      out += e.Key.empty() ? e.Value : e.Key + "=" + e.Value;
      out += "\r\n";
    }
  }
  return out;
}

IniDocument LoadIniFile(const std::filesystem::path& file) {
  std::error_code ec;
  // ReadInputFile reports a missing file as an error, so that case has to be settled before the
  // call.
  if (!std::filesystem::exists(file, ec)) return {};
  std::string text;
  std::string error;
  if (!ReadInputFile(file, kMaxIniFileBytes, text, error)) throw std::runtime_error(error);
  return ParseIni(text);
}

void SaveIniFile(const IniDocument& doc, const std::filesystem::path& file) {
  WriteFileAtomically(file, IniText(doc));
}

// Tells an absent key from an empty one: "key=" gives an empty string, a missing key or section
// gives nullopt.
std::optional<std::string> IniValue(const IniDocument& doc, std::string_view section,
                                    std::string_view key) {
  const IniSection* s = FindSection(doc, section);
  if (s == nullptr) return std::nullopt;
  for (const IniEntry& e : s->Entries) {
    // Without the test for an empty Key, a lookup of "" would return the text of a comment.
    if (!e.Key.empty() && EqualsIgnoreCase(e.Key, key)) return e.Value;
  }
  return std::nullopt;
}

bool IniHasSection(const IniDocument& doc, std::string_view section) {
  return FindSection(doc, section) != nullptr;
}

std::string IniReadString(const IniDocument& doc, std::string_view section, std::string_view key,
                          const std::string& def) {
  // The default stands in for an absent key only; a key stored with no text yields the empty
  // string.
  return IniValue(doc, section, key).value_or(def);
}

double IniReadNumber(const IniDocument& doc, std::string_view section, std::string_view key,
                     double def) {
  const auto value = IniValue(doc, section, key);
  return value ? ParseNumberOr(*value, def) : def;
}

int IniReadInteger(const IniDocument& doc, std::string_view section, std::string_view key,
                   int def) {
  const auto value = IniValue(doc, section, key);
  return value ? ParseIntOr(*value, def) : def;
}

bool IniReadBool(const IniDocument& doc, std::string_view section, std::string_view key, bool def) {
  return IniReadInteger(doc, section, key, def ? 1 : 0) != 0;
}

void IniWrite(IniDocument& doc, std::string_view section, std::string_view key,
              std::string_view value) {
  IniSection* s = FindSection(doc, section);
  if (s == nullptr) {
    doc.Sections.push_back({std::string(section), {}});
    // Taken after push_back, which may move the sections; pointers to sections obtained earlier
    // may no longer hold.
    s = &doc.Sections.back();
  }
  for (IniEntry& e : s->Entries) {
    if (!e.Key.empty() && EqualsIgnoreCase(e.Key, key)) {
      // Only the value changes, so the key keeps its place and the spelling it has in the file.
      e.Value = std::string(value);
      return;
    }
  }
  s->Entries.push_back({std::string(key), std::string(value)});
}

void IniEraseSection(IniDocument& doc, std::string_view section) {
  // Comments stored in the section go with it.
  std::erase_if(doc.Sections,
                [&](const IniSection& s) { return EqualsIgnoreCase(s.Name, section); });
}

void IniEraseKey(IniDocument& doc, std::string_view section, std::string_view key) {
  if (IniSection* s = FindSection(doc, section)) {
    // Comment lines stay, and so does the section, even when its last key is gone.
    std::erase_if(s->Entries, [&](const IniEntry& e) {
      return !e.Key.empty() && EqualsIgnoreCase(e.Key, key);
    });
  }
}

}  // namespace orvo
