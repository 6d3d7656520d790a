// Emulated boards for the board tests: QEMU machines whose serial port is a
// pseudo-terminal, started paused so that nothing they print is lost before
// brantel-server holds the line, and the small Linux system one of them
// boots (busybox init, getty and login in an initramfs built at run time).
//
//   Guest g;
//   ASSERT_TRUE(guest_start(&g, QEMU_ARM, {"-M", "virt", "-bios", UBOOT_QEMU_ARM}));
//   ... serve g.pty ...
//   ASSERT_TRUE(guest_continue(&g));
#pragma once

#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

constexpr const char *QEMU_ARM = "/usr/bin/qemu-system-arm";
constexpr const char *QEMU_X86_64 = "/usr/bin/qemu-system-x86_64";
constexpr const char *UBOOT_QEMU_ARM = "/usr/lib/u-boot/qemu_arm/u-boot.bin";
constexpr const char *BUSYBOX = "/bin/busybox";

// Whether the environment variable `name` is 1 (BRANTEL_REQUIRE_BOARDS,
// BRANTEL_REQUIRE_GUEST): then a missing piece is a failure, not a skip.
bool guest_required(const char *name);

// A word that no output holds by chance: `prefix` and a random number
// (a token to echo, a password).
std::string fresh_token(const char *prefix);

// Which Debian package the board tests lack on this machine, as one line
// ("qemu-system-arm (/usr/bin/qemu-system-arm)"); empty when none.
std::string board_missing_package(void);

// The newest Debian kernel image in /boot; empty when there is none.
std::string board_kernel(void);

struct Guest {
  Child qemu;       // its monitor on standard input and output
  std::string pty;  // the serial port's terminal, for brantel-server -s
};

// Starts qemu (no network, no display, emulated without KVM) with these
// machine arguments, paused, and waits until it names the serial port's
// pseudo-terminal.
testing::AssertionResult guest_start(Guest *g, const std::string &qemu,
                                     const std::vector<std::string> &machine);

// Lets the paused machine run.
testing::AssertionResult guest_continue(Guest *g);

// One member of a newc cpio archive, the format the kernel unpacks an
// initramfs from. The kernel unpacks archives written one after the other
// as one: a member of a later one adds to, or replaces, an earlier one's.
struct CpioMember {
  std::string name;  // without a leading '/'
  unsigned mode;     // file type and permissions
  std::string data;  // a file's contents or a symbolic link's target
  unsigned uid = 0;
  unsigned gid = 0;
};

// The archive of these members, with its trailer.
std::string cpio_archive(const std::vector<CpioMember> &members);

// A user of the small Linux system.
struct GuestUser {
  std::string name;
  std::string password;
};

// Writes to `path` an initramfs (a newc cpio archive) holding the static
// busybox, an init that mounts /proc, /sys and /dev and keeps a getty on
// ttyS0, and `user` with a crypt(3) hash of its password made by busybox's
// mkpasswd. The host is named "board".
testing::AssertionResult guest_make_initramfs(const std::string &path, const GuestUser &user);

// How long a typed command's answer may take, emulated on a loaded machine.
constexpr int COMMAND_WAIT_MS = 30000;

// Types keys into a terminal (brantel's), then waits until text shows once
// more than it had before.
testing::AssertionResult type_then_wait(Child *client, const std::string &keys,
                                        const std::string &text,
                                        int timeout_ms = COMMAND_WAIT_MS);
