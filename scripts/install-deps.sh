#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and looking at the
# application need. Runs apt only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config ccache lld
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-charts-dev qt6-svg-dev
  libqt6opengl6-dev qcoro-qt6-dev qtkeychain-qt6-dev libsqlite3-dev libssl-dev
  libcurl4-openssl-dev zlib1g-dev rclone fuse3 xvfb xauth fonts-dejavu-core
  imagemagick x11-utils shared-mime-info
  dbus gnome-keyring python3 qt6-translations-l10n
  libvterm-dev
  # xdg-open shows local folders and files in the file manager; "file" tells it their kind
  xdg-utils file
  # the tests' own sftp server (started by the tests on a port of their own; apt
  # may start the system's daemon too, which no test uses)
  openssh-server
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "install-deps: missing packages and not root: ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

# Check again: a package apt could not install must stop the build here.
for p in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "install-deps: $p is still missing" >&2
    exit 1
  fi
done
