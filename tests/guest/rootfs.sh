#!/bin/sh
# Builds, or finds in the cache, the root file system of the guest test: a
# minimal Debian with systemd, made by mmdebstrap from Debian's packages,
# with the drivers of QEMU's virtio NIC from the host's kernel, as a newc
# cpio archive that the kernel unpacks as its root (no disk, no initramfs
# of its own). A root shell waits on the serial port for the test.
# Usage: rootfs.sh CACHE_DIR KERNEL_VERSION
# Prints the archive's path. A new version of this script or another kernel
# builds a new archive; older ones are removed.
set -eu
cache=$1
kernel=$2
suite=bookworm
modules=/lib/modules/$kernel
[ -d "$modules" ] || { echo "rootfs.sh: no $modules (the kernel's package)" >&2; exit 1; }
command -v mmdebstrap >/dev/null || { echo "rootfs.sh: mmdebstrap not found (Debian package mmdebstrap)" >&2; exit 1; }
command -v cpio >/dev/null || { echo "rootfs.sh: cpio not found (Debian package cpio)" >&2; exit 1; }

key=$( (cat "$0"; echo "$kernel") | sha256sum | cut -c1-16)
archive=$cache/debian-$suite-$key.cpio
mkdir -p "$cache"
# One build at a time; a second caller waits for it and takes its archive.
exec 9>"$cache/.lock"
flock 9
if [ -s "$archive" ]; then
  echo "$archive"
  exit 0
fi
rm -f "$cache"/debian-*.cpio

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

# The host's own package sources, whatever mirror they name.
set --
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && set -- "$@" "$f"
done
[ $# -gt 0 ] || { echo "rootfs.sh: no package sources in /etc/apt" >&2; exit 1; }

# The drivers of the virtio NIC (udev loads them by the device's alias).
virtio_modules=$(modprobe --show-depends -S "$kernel" virtio_net 2>/dev/null |
  sed -n 's/^insmod //p'; modprobe --show-depends -S "$kernel" virtio_pci 2>/dev/null |
  sed -n 's/^insmod //p')
[ -n "$virtio_modules" ] || virtio_modules=$(find "$modules/kernel/drivers/virtio" \
  "$modules/kernel/drivers/net/virtio_net.ko" "$modules/kernel/drivers/net/net_failover.ko" \
  "$modules/kernel/net/core/failover.ko" -name '*.ko')

# What a small Debian machine with systemd has: systemd as init, udev to
# load the NIC's driver, D-Bus and logind for login sessions, login and
# passwd. No manuals, no translations; the documentation of brantel stays
# (the test copies its drop-in from the examples).
mmdebstrap --quiet --variant=minbase --mode=root \
  --aptopt='Acquire::Check-Valid-Until "false"' \
  --include=systemd,systemd-sysv,udev,dbus,libpam-systemd,kmod,login,passwd,procps,iproute2 \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-include=/usr/share/doc/brantel/*' \
  --customize-hook='echo guest >"$1/etc/hostname"' \
  --customize-hook='mkdir -p "$1/etc/systemd/system/serial-getty@ttyS0.service.d"' \
  --customize-hook='printf "%s\n" "[Service]" "ExecStart=" "ExecStart=-/sbin/agetty --autologin root --noclear --keep-baud 115200 %I linux" >"$1/etc/systemd/system/serial-getty@ttyS0.service.d/autologin.conf"' \
  --customize-hook='systemctl --root="$1" mask apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer getty@tty1.service' \
  --customize-hook='rm -f "$1/etc/apt/apt.conf.d/99mmdebstrap"' \
  "$suite" "$root" "$@" >&2

for m in $virtio_modules; do
  mkdir -p "$root$(dirname "$m")"
  cp "$m" "$root$m"
done
cp "$modules"/modules.order "$modules"/modules.builtin "$modules"/modules.builtin.modinfo "$root$modules"/ 2>/dev/null || true
depmod -b "$root" "$kernel"

(cd "$root" && find . -mindepth 1 | cpio --quiet -o -H newc) >"$work/archive"
mv "$work/archive" "$archive"
echo "$archive"
