#!/usr/bin/env bash
# Builds the debug preset (AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# Every C++ file laid out as the repository's .clang-format says, before anything is built.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
cmake --preset debug
cmake --build --preset debug
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/debug --output-on-failure -j "$(nproc)"
