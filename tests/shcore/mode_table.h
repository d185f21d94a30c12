#pragma once

// The wavefronts the analysis tests bring back: each low mode alone and a mix of the modes up to
// order 6 with both tilts, in nm.

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orvo::testing {

// Coefficients indexed by the ANSI index j from (j, nm) pairs, up to order 6.
inline std::vector<double> Coefs(std::initializer_list<std::pair<int, double>> modes) {
  std::vector<double> c(28, 0.0);
  for (const auto& [j, v] : modes) c[static_cast<size_t>(j)] = v;
  return c;
}

struct ModeCase {
  const char* name;
  std::vector<double> coefs;
  bool keep_defocus = false;  // defocus alone leaves nothing once removed
};

// GoogleTest names a failing case by its parameter.
inline void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

inline const std::vector<ModeCase>& ModeCases() {
  static const std::vector<ModeCase> cases = {
      {"defocus", Coefs({{4, 150}}), true},
      {"astigmatism 45", Coefs({{3, -120}})},
      {"astigmatism 0", Coefs({{5, 80}})},
      {"coma y", Coefs({{7, 100}})},
      {"coma x", Coefs({{8, -60}})},
      {"trefoil", Coefs({{9, 200}})},
      {"spherical", Coefs({{12, 50}})},
      {"Z(6,0)", Coefs({{24, 70}})},
      {"mixed", Coefs({{1, 300},
                       {2, -200},
                       {3, 40},
                       {4, -90},
                       {6, 25},
                       {7, -35},
                       {8, 60},
                       {10, -15},
                       {12, 45},
                       {13, 20},
                       {16, -12},
                       {18, 10},
                       {24, -20},
                       {27, 8}})},
  };
  return cases;
}

inline const ModeCase& MixedModes() { return ModeCases().back(); }

// A case's name as a test's name takes it: every run of other characters than letters and
// digits becomes one "_" ("Z(6,0)" is "Z_6_0").
inline std::string TestName(const std::string& text) {
  std::string name;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace orvo::testing
