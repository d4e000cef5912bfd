#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev llvm
  libopenimageio-dev openimageio-tools
  libsdl2-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd clinfo
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  xvfb xdotool x11-utils imagemagick
  ffmpeg
  slurmctld slurmd slurm-client munge
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
