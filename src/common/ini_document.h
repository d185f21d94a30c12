#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// An INI text held in memory: sections and keys keep their file order, lookups ignore ASCII
// case, values are kept exactly as stored, and whatever a reader does not know survives a save.
struct IniEntry {
  std::string Key;    // empty for a line that is not key=value (a comment), kept verbatim
  std::string Value;  // the text after the first "=", or the whole line of a comment
};

struct IniSection {
  std::string Name;
  std::vector<IniEntry> Entries;
};

struct IniDocument {
  std::vector<IniSection> Sections;
};

IniDocument ParseIni(std::string_view text);
// The document as text with CR LF line ends.
std::string IniText(const IniDocument& doc);

// The largest INI file read: sets, settings and job files are a few kilobytes, and a larger
// file is no such file (a device, a file filled by accident).
inline constexpr uint64_t kMaxIniFileBytes = 4u << 20;

// Reads a file; a missing file gives an empty document. Throws std::runtime_error with a message
// naming the file when it exists but is not a regular file, is larger than kMaxIniFileBytes or
// cannot be read.
IniDocument LoadIniFile(const std::filesystem::path& file);
// Writes the whole document through a temporary file and an atomic replace; throws on failure.
void SaveIniFile(const IniDocument& doc, const std::filesystem::path& file);

std::optional<std::string> IniValue(const IniDocument& doc, std::string_view section,
                                    std::string_view key);
bool IniHasSection(const IniDocument& doc, std::string_view section);
std::string IniReadString(const IniDocument& doc, std::string_view section, std::string_view key,
                          const std::string& def);
// Numbers go through ParseNumberOr: an empty or malformed value gives def.
double IniReadNumber(const IniDocument& doc, std::string_view section, std::string_view key,
                     double def);
int IniReadInteger(const IniDocument& doc, std::string_view section, std::string_view key, int def);
// "0" is false, any other integer true; a non-integer value gives def.
bool IniReadBool(const IniDocument& doc, std::string_view section, std::string_view key, bool def);

// Sets a value, adding the section at the end and the key at the end of its section when new.
void IniWrite(IniDocument& doc, std::string_view section, std::string_view key,
              std::string_view value);
void IniEraseSection(IniDocument& doc, std::string_view section);
void IniEraseKey(IniDocument& doc, std::string_view section, std::string_view key);

}  // namespace orvo
