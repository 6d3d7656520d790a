// The least a console relay over this link can do, as the yardstick for
// the rows through brantel-server:
//
//   bench-relay serve  IF PEERMAC CONSOLE COMMAND   runs COMMAND on a terminal
//   bench-relay attach IF PEERMAC CONSOLE           relays the caller's terminal
//
// `serve` reads the command's terminal and sends what it read in full
// frames of the console's output (type 1), as many as one read gives in one
// sendmmsg; the payload of input frames (type 4) goes to the terminal.
// `attach` does the opposite with its standard input and output, set raw.
// Each end's socket takes only its console's frames of the one type it
// reads (a socket filter), as the programs under test do. No state, no
// ownership, no loss accounting: the floor of the path. Once the socket is
// bound, "ready" goes to standard error; `attach` then sends an empty input
// frame, on which `serve` starts its command.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t ETHERTYPE = 0x6811;
constexpr int PAYLOAD = 1496;
constexpr int BATCH = 16;

[[noreturn]] void die(const char *what) {
  perror(what);
  exit(1);
}

void parse_mac(const char *text, uint8_t mac[6]) {
  unsigned v[6];
  if (sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    fprintf(stderr, "bad MAC address %s\n", text);
    exit(2);
  }
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(v[i]);
}

// Only frames of this type for this console: bytes 0 and 1 of the body.
void attach_filter(int fd, uint8_t type, uint8_t console) {
  sock_filter code[] = {
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, static_cast<uint32_t>(type << 8 | console)},
      {BPF_RET | BPF_K, 0, 0, 0xffff},
      {BPF_RET | BPF_K, 0, 0, 0},
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0)
    die("SO_ATTACH_FILTER");
}

int open_socket(int ifindex, uint8_t type, uint8_t console) {
  int fd = socket(AF_PACKET, SOCK_DGRAM, 0);
  if (fd < 0) die("socket");
  attach_filter(fd, type, console);
  int rcvbuf = 4 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
    die("setsockopt");
  sockaddr_ll addr;
  memset(&addr, 0, sizeof addr);
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETHERTYPE);
  addr.sll_ifindex = ifindex;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) die("bind");
  return fd;
}

void make_raw(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  if (tcsetattr(fd, TCSANOW, &t) != 0) die("tcsetattr");
}

bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Reads what `from` has (up to BATCH full payloads) and sends it as frames
// of `type` in one sendmmsg. False at the end of `from`.
bool send_read(int from, int sock, const sockaddr_ll *to, uint8_t type, uint8_t console) {
  static uint8_t frames[BATCH][4 + PAYLOAD];
  static uint8_t data[BATCH * PAYLOAD];
  ssize_t n = read(from, data, sizeof data);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  mmsghdr msgs[BATCH];
  iovec iov[BATCH];
  int count = 0;
  for (ssize_t at = 0; at < n; at += PAYLOAD, count++) {
    const size_t len = static_cast<size_t>(n - at < PAYLOAD ? n - at : PAYLOAD);
    uint8_t *f = frames[count];
    f[0] = type;
    f[1] = console;
    f[2] = static_cast<uint8_t>((len + 4) >> 8);
    f[3] = static_cast<uint8_t>(len + 4);
    memcpy(f + 4, data + at, len);
    iov[count] = {f, len + 4};
    memset(&msgs[count], 0, sizeof msgs[count]);
    msgs[count].msg_hdr.msg_name = const_cast<sockaddr_ll *>(to);
    msgs[count].msg_hdr.msg_namelen = sizeof *to;
    msgs[count].msg_hdr.msg_iov = &iov[count];
    msgs[count].msg_hdr.msg_iovlen = 1;
  }
  for (int sent = 0; sent < count;) {
    int k = sendmmsg(sock, msgs + sent, static_cast<unsigned>(count - sent), 0);
    if (k < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
    if (k < 0) die("sendmmsg");
    sent += k;
  }
  return true;
}

// Writes the payload of every frame waiting on the socket to `to`.
bool take_frames(int sock, int to) {
  uint8_t buf[1500];
  for (;;) {
    ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n < 4) continue;
    const size_t length = static_cast<size_t>(buf[2] << 8 | buf[3]);
    if (length < 4 || length > static_cast<size_t>(n)) continue;
    if (!write_all(to, buf + 4, length - 4)) return false;
  }
}

[[noreturn]] void relay(int sock, int in, int out, const sockaddr_ll *to, uint8_t send_type,
                        uint8_t console) {
  pollfd p[2] = {{in, POLLIN, 0}, {sock, POLLIN, 0}};
  for (;;) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        !send_read(in, sock, to, send_type, console))
      exit(0);
    if ((p[1].revents & POLLIN) != 0 && !take_frames(sock, out)) exit(0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bool serve = argc == 6 && strcmp(argv[1], "serve") == 0;
  const bool attach = argc == 5 && strcmp(argv[1], "attach") == 0;
  if (!serve && !attach) {
    fputs("usage: bench-relay serve IF PEERMAC CONSOLE COMMAND | attach IF PEERMAC CONSOLE\n",
          stderr);
    return 2;
  }
  const int ifindex = static_cast<int>(if_nametoindex(argv[2]));
  if (ifindex == 0) die("if_nametoindex");
  sockaddr_ll to;
  memset(&to, 0, sizeof to);
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETHERTYPE);
  to.sll_ifindex = ifindex;
  to.sll_halen = 6;
  parse_mac(argv[3], to.sll_addr);
  const uint8_t console = static_cast<uint8_t>(atoi(argv[4]));
  if (attach) {
    const int sock = open_socket(ifindex, 1, console);
    if (write(STDERR_FILENO, "ready\n", 6) != 6) die("write");
    make_raw(STDIN_FILENO);
    // An empty input frame: the other end starts its command on it.
    const uint8_t hello[4] = {4, console, 0, 4};
    if (sendto(sock, hello, sizeof hello, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
      die("sendto");
    relay(sock, STDIN_FILENO, STDOUT_FILENO, &to, 4, console);
  }
  const int sock = open_socket(ifindex, 4, console);
  if (write(STDERR_FILENO, "ready\n", 6) != 6) die("write");
  // The command starts once the other end is there, so nothing it prints
  // is sent to no one.
  uint8_t first[1500];
  while (recv(sock, first, sizeof first, 0) < 0)
    if (errno != EINTR) die("recv");
  winsize ws = {24, 80, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) die("forkpty");
  if (pid == 0) {
    close(sock);
    execl("/bin/sh", "sh", "-c", argv[5], static_cast<char *>(nullptr));
    _exit(127);
  }
  relay(sock, master, master, &to, 1, console);
}
