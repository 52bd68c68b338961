#!/usr/bin/env bash
# What CI runs (installing missing packages as root). Every build treats warnings as errors.
#   build/       g++, release, with the Python package: every test (C++ and Python).
#   build-asan/  clang, AddressSanitizer + UndefinedBehaviorSanitizer: every C++ test.
#   build-tsan/  g++, ThreadSanitizer: the threaded C++ tests, the server's and the Python
#                package's thread tests (only the targets they need).
#   build-fuzz/  clang, the libFuzzer targets: compiled, not run (running them is manual).
# VEXTREL_JOBS sets the parallelism (the number of processors by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/deps.sh
jobs=${VEXTREL_JOBS:-$(nproc)}
python=/usr/bin/python3

# configure DIR COMPILER OPTION...: a folder configured for another compiler starts afresh
# (cmake would otherwise drop the options given along with the new compiler).
configure() {
  local dir=$1 cxx=$2 cached=
  shift 2
  [ -f "$dir/CMakeCache.txt" ] && cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if [ -n "$cached" ] && [ "$(command -v "$cached")" != "$(command -v "$cxx")" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DVEXTREL_WERROR=ON "$@" >/dev/null
}

configure build g++ -DCMAKE_BUILD_TYPE=Release -DVEXTREL_PYTHON=ON -DPython_EXECUTABLE=$python
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

configure build-asan clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXTREL_SANITIZE=ON
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The tests of threaded reading and the server (its workers go without the address space
# limit in sanitizer builds); the worker pool's own tests stay out (they test that limit).
configure build-tsan g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXTREL_TSAN=ON -DVEXTREL_PYTHON=ON \
  -DPython_EXECUTABLE=$python
cmake --build build-tsan --parallel "$jobs" --target vextrel_tests vextrel_python vextrel_py_documents vextrel
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp
# The sanitizer cannot follow a thread started in a child forked from a threaded process (the
# server's workers deriving a key): the server test leaves that case to the other builds.
export VEXTREL_SANITIZER=thread
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(Ocr|PDFReader|PDFCorpus|PDFFonts\.SharedAcrossThreads|PalmDoc\.DecodingThreads|Document\.ThreadsRead|EmbeddedThreads|ArchiveLoading|OfficeEncryption|OdfEncryption|server$)'
# The interpreter is not instrumented: the runtime is preloaded for the module's sake.
LD_PRELOAD=$(g++ -print-file-name=libtsan.so) PYTHONPATH=build-tsan/python \
  VEXTREL_PY_DOCUMENTS=build-tsan/python/vextrel_py_documents VEXTREL_CORPUS=../shared/corpus \
  $python -m pytest -q -p no:cacheprovider -k thread python/tests
unset TSAN_OPTIONS VEXTREL_SANITIZER

configure build-fuzz clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXTREL_FUZZ=ON -DVEXTREL_SANITIZE=ON \
  -DVEXTREL_TESTS=OFF
cmake --build build-fuzz --parallel "$jobs" --target fuzz/all
