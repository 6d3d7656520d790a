// The least a program can do on the client's paths, on the same kind of
// packet socket, as the yardstick for the benchmarks:
//
//   bench-baseline out   IF PEERMAC RCVBUF   recvfrom, then write to stdout
//   bench-baseline key   IF PEERMAC RCVBUF   read stdin, then sendto
//   bench-baseline start IF PEERMAC RCVBUF   send one window-size frame
//
// RCVBUF 0 keeps the system's default receive buffer; otherwise it is
// raised the way the client raises its own. Once the socket is bound,
// "ready" goes to standard error. The program runs until it is killed.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr uint16_t ETHERTYPE = 0x6811;

[[noreturn]] static void die(const char *what) {
  perror(what);
  exit(1);
}

static void parse_mac(const char *text, uint8_t mac[6]) {
  unsigned v[6];
  if (sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    fprintf(stderr, "bad MAC address %s\n", text);
    exit(2);
  }
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(v[i]);
}

static int open_bound_socket(int ifindex, int rcvbuf) {
  // As the client does: no protocol until bind names interface and type.
  int fd = socket(AF_PACKET, SOCK_DGRAM, 0);
  if (fd < 0) die("socket");
  if (rcvbuf > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0 &&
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

static void make_raw(void) {
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_iflag |= IGNPAR;
  t.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                                       IXANY | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL |
                                       IEXTEN);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) die("tcsetattr");
}

static void ready(void) {
  if (write(STDERR_FILENO, "ready\n", 6) != 6) die("write");
}

[[noreturn]] static void relay_output(int fd) {
  uint8_t buf[1500];
  for (;;) {
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, nullptr, nullptr);
    if (n < 4) continue;
    size_t length = static_cast<size_t>(buf[2] << 8 | buf[3]);
    if (length < 4 || length > static_cast<size_t>(n)) continue;
    ssize_t ignored = write(STDOUT_FILENO, buf + 4, length - 4);
    (void)ignored;
  }
}

[[noreturn]] static void relay_keys(int fd, const sockaddr_ll *to) {
  uint8_t buf[1500];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf + 4, sizeof buf - 4);
    if (n <= 0) exit(n == 0 ? 0 : 1);
    size_t length = static_cast<size_t>(n) + 4;
    buf[0] = 4;
    buf[1] = 0;
    buf[2] = static_cast<uint8_t>(length >> 8);
    buf[3] = static_cast<uint8_t>(length);
    sendto(fd, buf, length, 0, reinterpret_cast<const sockaddr *>(to), sizeof *to);
  }
}

[[noreturn]] static void send_window_size(int fd, const sockaddr_ll *to) {
  winsize ws;
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) die("TIOCGWINSZ");
  uint8_t frame[4] = {6, 0, static_cast<uint8_t>(ws.ws_row), static_cast<uint8_t>(ws.ws_col)};
  if (sendto(fd, frame, sizeof frame, 0, reinterpret_cast<const sockaddr *>(to), sizeof *to) < 0)
    die("sendto");
  for (;;) pause();
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fputs("usage: bench-baseline out|key|start IF PEERMAC RCVBUF\n", stderr);
    return 2;
  }
  int ifindex = static_cast<int>(if_nametoindex(argv[2]));
  if (ifindex == 0) die("if_nametoindex");
  sockaddr_ll to;
  memset(&to, 0, sizeof to);
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETHERTYPE);
  to.sll_ifindex = ifindex;
  to.sll_halen = 6;
  parse_mac(argv[3], to.sll_addr);
  int fd = open_bound_socket(ifindex, atoi(argv[4]));
  const char *mode = argv[1];
  if (strcmp(mode, "start") == 0) send_window_size(fd, &to);
  make_raw();
  ready();
  if (strcmp(mode, "out") == 0) relay_output(fd);
  if (strcmp(mode, "key") == 0) relay_keys(fd, &to);
  fputs("unknown mode\n", stderr);
  return 2;
}
