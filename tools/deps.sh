#!/usr/bin/env bash
# Installs the Debian packages the build needs, when some are missing and we are root.
set -euo pipefail
# clang and its sanitizer runtimes (libclang-rt-14-dev) build the ASan and fuzz configurations.
# Tesseract, Leptonica and jbig2dec (with the English data) give text recognition.
need=(cmake ninja-build g++ make zlib1g-dev libdeflate-dev libmicrohttpd-dev scdoc curl libgtest-dev pkg-config qpdf
      poppler-data python3-dev pybind11-dev python3-pybind11 python3-pytest python3-dask python3-distributed
      python3-pandas clang libclang-rt-14-dev
      libarchive-dev libuchardet-dev
      libtesseract-dev libleptonica-dev libjbig2dec0-dev tesseract-ocr-eng)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "vextrel: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
