#!/usr/bin/env bash
# What CI runs (installing missing packages as root). Every build treats warnings as errors.
#   build/       g++, release, with the Python package: every test (C++ and Python).
#   build-asan/  clang, AddressSanitizer + UndefinedBehaviorSanitizer: every C++ test.
#   build-tsan/  g++, ThreadSanitizer: the threaded C++ tests and the Python package's thread
#                tests (only the targets they need).
#   build-fuzz/  clang, the libFuzzer targets: compiled, not run (running them is manual).
# VEXTREL_JOBS sets the parallelism (the number of processors by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/deps.sh
jobs=${VEXTREL_JOBS:-$(nproc)}
werror=-DVEXTREL_WERROR=ON
python=/usr/bin/python3

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release $werror -DVEXTREL_PYTHON=ON \
  -DPython_EXECUTABLE=$python >/dev/null
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo $werror \
  -DVEXTREL_SANITIZE=ON >/dev/null
cmake --build build-asan --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The worker pool's tests stay out: ThreadSanitizer cannot run under their address space limit.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $werror -DVEXTREL_TSAN=ON \
  -DVEXTREL_PYTHON=ON -DPython_EXECUTABLE=$python >/dev/null
cmake --build build-tsan --parallel "$jobs" --target vextrel_tests vextrel_python vextrel_py_documents
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(PDFReader|PDFCorpus|PDFFonts\.SharedAcrossThreads|PalmDoc\.DecodingThreads)'
# The interpreter is not instrumented: the runtime is preloaded for the module's sake.
LD_PRELOAD=$(g++ -print-file-name=libtsan.so) PYTHONPATH=build-tsan/python \
  VEXTREL_PY_DOCUMENTS=build-tsan/python/vextrel_py_documents VEXTREL_CORPUS=../shared/corpus \
  $python -m pytest -q -p no:cacheprovider -k thread python/tests
unset TSAN_OPTIONS

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo $werror \
  -DVEXTREL_FUZZ=ON -DVEXTREL_SANITIZE=ON -DVEXTREL_TESTS=OFF >/dev/null
cmake --build build-fuzz --parallel "$jobs" --target fuzz/all
