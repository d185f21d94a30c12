#include "report/pdf_safe_text.h"

#include <QString>

namespace orvo {

namespace {

// Unit is the UTF-16 code in decimal. Text may be longer than one character, so the output can
// outgrow the input: 177 turns "5±1" into "5+/-1".
struct TSafeReplacement {
  char16_t Unit;
  const char* Text;
};

// Stand-ins for the characters outside printable ASCII that protocols and file names carry.
constexpr TSafeReplacement kReplacements[] = {
    {9, "    "},  {176, " deg"},  {177, "+/-"}, {178, "^2"},    {179, "^3"},    {181, "u"},
    {956, "u"},   {215, "x"},     {223, "ss"},  {193, "A"},     {196, "A"},     {225, "a"},
    {228, "a"},   {201, "E"},     {282, "E"},   {233, "e"},     {283, "e"},     {205, "I"},
    {237, "i"},   {211, "O"},     {214, "O"},   {243, "o"},     {246, "o"},     {218, "U"},
    {220, "U"},   {366, "U"},     {250, "u"},   {252, "u"},     {367, "u"},     {221, "Y"},
    {253, "y"},   {268, "C"},     {269, "c"},   {270, "D"},     {271, "d"},     {327, "N"},
    {328, "n"},   {344, "R"},     {345, "r"},   {352, "S"},     {353, "s"},     {356, "T"},
    {357, "t"},   {381, "Z"},     {382, "z"},   {916, "Delta"}, {948, "delta"}, {955, "lambda"},
    {960, "pi"},  {963, "sigma"}, {966, "phi"}, {8211, "-"},    {8212, "-"},    {8722, "-"},
    {8216, "'"},  {8217, "'"},    {8220, "\""}, {8221, "\""},   {8230, "..."},  {8776, "~"},
    {8804, "<="}, {8805, ">="},
};

// Searches the table in order and does not return null, so the caller can append the result
// unchecked.
const char* Replacement(char16_t unit) {
  for (const TSafeReplacement& r : kReplacements) {
    if (r.Unit == unit) return r.Text;
  }
  return "?";
}

}  // namespace

std::string PdfSafeText(std::string_view text) {
  // Malformed UTF-8 decodes to U+FFFD, which is not in the table and so becomes "?".
  const QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  std::string out;
  out.reserve(static_cast<size_t>(units.size()));
  for (const QChar c : units) {
    const char16_t unit = c.unicode();
    // Control characters take the lookup too: a tab has an entry, while a line break becomes "?".
    if (unit >= 32 && unit <= 126) {
      out.push_back(static_cast<char>(unit));
    } else {
      out += Replacement(unit);
    }
  }
  return out;
}

}  // namespace orvo
