// libFuzzer target: the INI parser under every typed read, and its text written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const orvo::IniDocument doc = orvo::ParseIni(text);
  for (const orvo::IniSection& section : doc.Sections) {
    for (const orvo::IniEntry& entry : section.Entries) {
      orvo::IniReadNumber(doc, section.Name, entry.Key, 0);
      orvo::IniReadInteger(doc, section.Name, entry.Key, 0);
      orvo::IniReadBool(doc, section.Name, entry.Key, false);
    }
  }
  // Written text read back must give the same text: a save may never change a set once more.
  const std::string once = orvo::IniText(doc);
  if (orvo::IniText(orvo::ParseIni(once)) != once) __builtin_trap();
  return 0;
}
