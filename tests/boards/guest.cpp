/*
 * Prepares the machines the board tests run on and wraps the exchange with them.
 * guest_make_initramfs has busybox hash the user's password, lays out a root file system as a list
 * of CpioMember and writes it through cpio_archive. guest_start then spawns QEMU paused and takes
 * the pseudo-terminal's path from its output, and guest_continue releases it over the same child's
 * standard input, so the two must be called in that order. A step that fails returns its
 * AssertionResult at once, leaving the steps after it undone.
 */
#include "tests/boards/guest.h"


#include <elf.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace {

constexpr int QEMU_WAIT_MS = 20000;

bool readable(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// Whether the ELF file at path asks for a program interpreter (is linked
// dynamically): a busybox that does cannot run alone in an initramfs.
bool dynamically_linked(const std::string &path) {
  // A file that cannot be opened or is cut short counts as dynamically linked, so
  // board_missing_package reports it instead of letting the guest fail to boot.
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char *>(&eh), sizeof eh)) return true;
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph{};
    // Program headers lie back to back from e_phoff: with e_phoff 64 and entries of 56 bytes,
    // entry 2 is read at 176.
    in.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
    if (!in.read(reinterpret_cast<char *>(&ph), sizeof ph)) return true;
    if (ph.p_type == PT_INTERP) return true;
  }
  return false;
}

std::string random_salt(void) {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string salt;
  // sizeof counts the terminating NUL, so 37 - 1 keeps the index within the 36 characters.
  for (int i = 0; i < 16; i++) salt += ALPHABET[rd() % (sizeof ALPHABET - 1)];
  return salt;
}

// The crypt(3) SHA-512 hash of password, as /etc/passwd holds it.
testing::AssertionResult password_hash(const std::string &password, std::string *hash) {
  Child p;
  testing::AssertionResult r =
      as_assertion(child_spawn(&p, BUSYBOX, {"mkpasswd", "-m", "sha512", password, random_salt()}));
  if (!r) return r;
  int code = -1;
  r = as_assertion(child_wait_exit(&p, QEMU_WAIT_MS, &code));
  if (!r) return r;
  *hash = p.out.substr(0, p.out.find('\n'));
  // Both checks matter: the text goes straight into a passwd field, where an error message would
  // only show up later as a refused login.
  if (code != 0 || hash->compare(0, 3, "$6$") != 0)
    return testing::AssertionFailure() << "busybox mkpasswd: " << child_describe(&p);
  return testing::AssertionSuccess();
}

}  // namespace

// Pads by the size of the whole archive, which works because each member starts on a multiple of
// 4. The member "bin" starts with 110 header bytes, 3 of name and a NUL, 114 in all, so two more
// bytes bring it to 116.
static void cpio_pad(std::string *out) {
  while (out->size() % 4 != 0) out->push_back('\0');
}

static void cpio_append(std::string *out, unsigned ino, const CpioMember &m) {
  // 6 characters of magic and 13 fields of 8 hexadecimal digits make 110; the last byte is for
  // snprintf's NUL, which is not appended.
  char header[111];
  // The name's size includes its NUL, while the data's size leaves out the padding that follows
  // it.
  snprintf(header, sizeof header,
           "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ino, m.mode, m.uid,
           m.gid, 1u, 0u, static_cast<unsigned>(m.data.size()), 0u, 0u, 0u, 0u,
           static_cast<unsigned>(m.name.size() + 1), 0u);
  out->append(header, 110);
  out->append(m.name);
  out->push_back('\0');
  cpio_pad(out);
  out->append(m.data);
  cpio_pad(out);
}

std::string cpio_archive(const std::vector<CpioMember> &members) {
  std::string out;
  unsigned ino = 1;
  for (const CpioMember &m : members) cpio_append(&out, ino++, m);
  // The trailer takes the next free inode number: after three members it is 4.
  cpio_append(&out, ino, CpioMember{"TRAILER!!!", 0, ""});
  return out;
}

std::string board_kernel(void) {
  glob_t g{};
  std::string newest;
  if (glob("/boot/vmlinuz-*", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    newest = g.gl_pathv[g.gl_pathc - 1];  // glob sorts
  globfree(&g);
  return newest;
}

std::string board_missing_package(void) {
  struct Need {
    const char *package;
    std::string path;
  };
  const Need needs[] = {{"qemu-system-arm", QEMU_ARM},
                        {"u-boot-qemu", UBOOT_QEMU_ARM},
                        {"qemu-system-x86", QEMU_X86_64},
                        {"linux-image-amd64", board_kernel()},
                        {"busybox-static", BUSYBOX}};
  for (const Need &n : needs)
    if (n.path.empty() || !readable(n.path))
      return std::string(n.package) + " (" + (n.path.empty() ? "/boot/vmlinuz-*" : n.path) +
             " is missing)";
  // Comes after the loop, which has already shown that the file can be read, so true here does
  // mean a dynamic link.
  if (dynamically_linked(BUSYBOX))
    return std::string("busybox-static (") + BUSYBOX + " is linked dynamically)";
  return "";
}

testing::AssertionResult guest_start(Guest *g, const std::string &qemu,
                                     const std::vector<std::string> &machine) {
  // The pty's name is printed on standard output, and the monitor on stdio is what later takes
  // guest_continue's command. -S keeps the processor stopped until then.
  std::vector<std::string> args = {"-nodefaults", "-display", "none", "-nic",  "none",
                                   "-accel",      "tcg",      "-S",   "-serial", "pty",
                                   "-monitor",    "stdio"};
  args.insert(args.end(), machine.begin(), machine.end());
  testing::AssertionResult r = as_assertion(child_spawn(&g->qemu, qemu, args));
  if (!r) return r;
  const std::string named = "char device redirected to ";
  r = as_assertion(child_wait_for(&g->qemu, CHILD_STDOUT, named, QEMU_WAIT_MS));
  if (!r) return r;
  // From "char device redirected to /dev/pts/5 (label serial0)" this cuts "/dev/pts/5".
  const size_t at = g->qemu.out.find(named) + named.size();
  const size_t end = g->qemu.out.find(' ', at);
  if (end == std::string::npos) return testing::AssertionFailure() << g->qemu.out;
  g->pty = g->qemu.out.substr(at, end - at);
  return testing::AssertionSuccess();
}

testing::AssertionResult guest_continue(Guest *g) {
  return as_assertion(child_write(&g->qemu, "cont\n"));
}

testing::AssertionResult guest_make_initramfs(const std::string &path, const GuestUser &user) {
  std::string hash;
  testing::AssertionResult r = password_hash(user.password, &hash);
  if (!r) return r;
  const std::string busybox = file_text(BUSYBOX);
  if (busybox.empty()) return testing::AssertionFailure() << "cannot read " << BUSYBOX;
  // Archive names carry no leading '/'; the passwd line below puts it back.
  const std::string home = "home/" + user.name;
  // busybox init runs the sysinit lines in order, then keeps one getty on
  // the serial port: when the session there ends, the next login: follows.
  const std::string inittab =
      "::sysinit:/bin/busybox mount -t proc proc /proc\n"
      "::sysinit:/bin/busybox mount -t sysfs sysfs /sys\n"
      "::sysinit:/bin/busybox mount -t devtmpfs devtmpfs /dev\n"
      "::sysinit:/bin/busybox --install -s\n"
      "::sysinit:/bin/busybox hostname board\n"
      "ttyS0::respawn:/sbin/getty -L 115200 ttyS0 vt100\n";
  // The '*' matches no password, so root cannot log in with one. The ids 1000 must agree with the
  // group file and with the owner of the home directory in the member list.
  const std::string passwd = "root:*:0:0:root:/root:/bin/sh\n" + user.name + ":" + hash +
                             ":1000:1000:" + user.name + ":/" + home + ":/bin/sh\n";
  const std::string group = "root:x:0:\n" + user.name + ":x:1000:\n";
  const unsigned DIR_MODE = S_IFDIR | 0755, FILE_MODE = S_IFREG | 0644, LINK_MODE = S_IFLNK | 0777;
  // A directory must come before what it holds, since the kernel creates members in archive order.
  // The bin and sbin directories must exist for --install -s to fill with links, and PS1 yields
  // the "ada@board:~$ " the login test waits for.
  std::vector<CpioMember> members = {
      {"bin", DIR_MODE, ""},          {"sbin", DIR_MODE, ""},
      {"usr", DIR_MODE, ""},          {"usr/bin", DIR_MODE, ""},
      {"usr/sbin", DIR_MODE, ""},     {"etc", DIR_MODE, ""},
      {"proc", DIR_MODE, ""},         {"sys", DIR_MODE, ""},
      {"dev", DIR_MODE, ""},          {"tmp", S_IFDIR | 01777, ""},
      {"root", S_IFDIR | 0700, ""}, {"home", DIR_MODE, ""},
      {home, DIR_MODE, "", 1000, 1000},
      {"bin/busybox", S_IFREG | 0755, busybox},
      {"init", LINK_MODE, "/bin/busybox"},
      {"etc/inittab", FILE_MODE, inittab},
      {"etc/passwd", FILE_MODE, passwd},
      {"etc/group", FILE_MODE, group},
      {"etc/profile", FILE_MODE, "PS1='\\u@\\h:\\w\\$ '\n"},
  };
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string archive = cpio_archive(members);
  // The flush brings out a write error still hidden in the stream's buffer before success is
  // returned.
  if (!out.write(archive.data(), static_cast<std::streamsize>(archive.size())) || !out.flush())
    return testing::AssertionFailure() << "cannot write " << path;
  return testing::AssertionSuccess();
}

testing::AssertionResult type_then_wait(Child *client, const std::string &keys,
                                        const std::string &text, int timeout_ms) {
  // Counted before typing, so that earlier prompts do not satisfy the wait: with three on the
  // screen it waits for a fourth. The terminal's echo counts too, so keys that contain text would
  // end the wait early.
  const int before = text_count(client->out, text);
  testing::AssertionResult r = as_assertion(child_write(client, keys));
  if (!r) return r;
  return as_assertion(child_wait_for(client, CHILD_STDOUT, text, timeout_ms, before + 1));
}

bool guest_required(const char *name) {
  const char *v = getenv(name);
  // Only the exact value "1" counts; unset, empty or "true" all give false.
  return v != nullptr && strcmp(v, "1") == 0;
}

std::string fresh_token(const char *prefix) {
  std::random_device rd;
  return prefix + std::to_string(rd() % 1000000000u);
}
