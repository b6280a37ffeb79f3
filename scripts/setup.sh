#!/usr/bin/env bash
# Installs what the build needs (Debian packages), configures and builds Kovra.
# Usage: scripts/setup.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"

PACKAGES=(cmake ninja-build g++ pkg-config bison libgtest-dev libgmock-dev libbenchmark-dev
          libxxhash-dev libgmp-dev libmpfr-dev libmpc-dev libflint-dev clang libclang-rt-14-dev libedit-dev
          libsqlite3-dev libopenblas-dev
          # The font metrics of the LaTeX and metafile devices, and the programs
          # that read their output in the tests: pdflatex and pdftoppm, LibreOffice,
          # and three independent metafile readers.
          fonts-urw-base35 texlive-latex-base poppler-utils libreoffice-draw-nogui printemf emf2svg
          libwmf-bin
          # The png plot device: FreeType draws its texts from the URW faces
          # above, libpng encodes its images; its reference test checks each
          # image with pngcheck.
          libfreetype-dev libpng-dev pngcheck
          # Help pages rendered as HTML are loaded in a headless browser.
          chromium
          # External calls: libffi calls C functions of outside libraries, the
          # tests build such libraries with gcc and gfortran, and Java methods
          # are called on the default JDK's virtual machine.
          libffi-dev gfortran default-jdk-headless
          # The Python bridge's server embeds the machine's CPython.
          python3-dev
          # The image codecs call libtiff, libjpeg and libpng; their tests make
          # fixtures and read the files written with ImageMagick, libjpeg's
          # tools, sox, libtiff's tools and pngcheck.
          libtiff-dev libjpeg62-turbo-dev imagemagick libjpeg-turbo-progs sox libsox-fmt-all
          libtiff-tools)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# -g1 keeps function names and line numbers for backtraces and profiles and
# compiles a fifth faster than full debug information.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
ninja -C "$BUILD_DIR"
