#include "app/image_failures.h"

#include <filesystem>

namespace orvo {

namespace {

constexpr size_t kNamedImages = 3;
constexpr size_t kNoteLength = 160;

// At most `limit` bytes, cut before a UTF-8 continuation byte so no character is split.
std::string Shortened(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace

std::string NoImageEvaluatedText(const TSHMeasurement& measurement) {
  std::string text;
  size_t failed = 0;
  for (const TSHImageItem& item : measurement.Images) {
    if (!item.Enabled) continue;
    if (item.Eval.Valid) return "";
    if (++failed > kNamedImages) continue;
    const std::string name = std::filesystem::path(item.FileName).filename().string();
    std::string note = item.LoadError.empty() ? item.Eval.ErrorText : item.LoadError;
    if (note.empty()) note = "not evaluated";
    // The loader's messages may name the file already.
    if (!note.starts_with(name + ": ")) note = name + ": " + note;
    text += (failed == 1 ? "" : "; ") + Shortened(note, kNoteLength);
  }
  if (failed == 0) return "";
  if (failed > kNamedImages) text += "; and " + std::to_string(failed - kNamedImages) + " more";
  return "No measurement image could be evaluated: " + text;
}

}  // namespace orvo
