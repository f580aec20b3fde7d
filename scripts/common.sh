# Shared by the scripts: the Debian packages the project needs, installed
# when missing, and the build folder.
set -euo pipefail

VELMORA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Installs the given Debian packages unless all of them are present.
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# librsvg2-bin renders the icon's PNGs; the validators, GIO and bash-completion
# are for the tests of packaging/.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev
                libbenchmark-dev liblzma-dev libimagequant-dev libdeflate-dev libpng-dev clang
                libclang-rt-14-dev librsvg2-bin desktop-file-utils appstream shared-mime-info
                libglib2.0-bin bash-completion)
# The independent readers the PNG and DDS tests check the library's files with,
# and ImageMagick, whose built-in pictures the BC7 encoder is measured on
# (they skip, saying so, where these are missing).
TEST_PACKAGES=(pngcheck python3-pil imagemagick)

# scripts/windows: the mingw-w64 cross compilers, Wine for the tests, the
# GoogleTest sources, dpkg-source for apt-get source, icoutils for the
# programs' icon and NSIS for the installer; with --package, Qt's
# build-machine tools for the Qt cross build, and Xvfb with X's window and
# screen tools for trying the zip and the installer.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 googletest dpkg-dev
                  icoutils nsis)
WINDOWS_PACKAGE_PACKAGES=(qt6-base-dev-tools perl xvfb xauth x11-apps x11-utils netpbm)

# scripts/package: dpkg-shlibdeps and file, which CPack's DEB generator runs
# for Depends; with --check, lintian and man (the validators, GIO and
# bash-completion come with the build's packages).
PACKAGE_PACKAGES=(dpkg-dev file)
PACKAGE_CHECK_PACKAGES=(lintian man-db)
