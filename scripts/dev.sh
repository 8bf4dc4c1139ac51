#!/usr/bin/env bash
# Set-up and build entry point for a Debian 12 machine.
#   scripts/dev.sh run    build and start the display
#   scripts/dev.sh test   build and run every test (and the fuzz targets briefly)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-tools-dev libqt6quicktest6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest qml6-module-qtmultimedia
  qcoro-qt6-dev nlohmann-json3-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  clang libclang-rt-14-dev fonts-lato fonts-noto-cjk xvfb x11-utils iproute2
)

# $1: "test" also wants Node.js, which runs the independent Star encoder of
# one integration test (any node/npm already on the PATH will do).
install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${1:-}" = test ]; then command -v npm >/dev/null 2>&1 || missing+=(nodejs npm); fi
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing missing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs=$(nproc)
build_app() {
  # -O2 without debug information keeps a full build quick on small machines.
  # Warnings are errors here and in CI; a packager's plain build keeps them warnings.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKDS_WERROR=ON >/dev/null
  ninja -C build -j"$jobs"
}

run_fuzzers() {
  # The fuzz targets get a short run here; longer runs by hand: build/fuzz/<name> -max_total_time=600
  CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DKDS_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build/fuzz -j"$jobs" >/dev/null
  local failed=0
  for fuzzer in build/fuzz/fuzz/*_fuzz; do
    [ -x "$fuzzer" ] || continue
    local name corpus
    name=$(basename "$fuzzer")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    # A target's own dictionary and seeds, when it has them (new inputs go
    # to the first folder only, so the seeds stay as they are).
    local options=() seeds=()
    [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
    [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
    echo "Fuzzing $name for ${KDS_FUZZ_SECONDS:-5} s"
    if ! "$fuzzer" -max_total_time="${KDS_FUZZ_SECONDS:-5}" -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix=build/fuzz/ "${options[@]}" "$corpus" "${seeds[@]}" >build/fuzz/"$name".log 2>&1; then
      echo "Fuzz target $(basename "$fuzzer") failed:"; tail -40 build/fuzz/"$(basename "$fuzzer")".log
      failed=1
    fi
  done
  return $failed
}

case "$mode" in
  run)
    install_missing
    build_app
    exec ./build/src/velkokds_clover
    ;;
  test)
    install_missing test
    npm ci --prefix tests/data/datasources/network/star_encoder --no-audit --no-fund >/dev/null 2>&1 \
      || echo "npm ci failed: the Star encoder integration test will be skipped"
    build_app
    status=0
    (cd build && QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software ctest --output-on-failure -j"$jobs") || status=1
    run_fuzzers || status=1
    if [ $status -eq 0 ]; then echo "All tests passed"; fi
    exit $status
    ;;
  *)
    echo "usage: scripts/dev.sh run|test" >&2
    exit 2
    ;;
esac
