#include "wire/link.h"

#include "wire/frame.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

int link_open_ioctl_socket(void) {
  static const int families[] = {AF_INET, AF_PACKET, AF_INET6};
  for (int family : families) {
    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd >= 0) return fd;
  }
  return -1;
}

int link_bring_up(int ioctl_fd, const char *ifname, const char **failed) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  if (ioctl(ioctl_fd, SIOCGIFFLAGS, &ifr) < 0) {
    *failed = "SIOCGIFFLAGS";
    return -1;
  }
  bool was_up = (ifr.ifr_flags & IFF_UP) != 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(ioctl_fd, SIOCSIFFLAGS, &ifr) == 0) return 0;
  // Without the right to set flags, an interface that is already up is
  // as good as one we brought up ourselves.
  if (was_up && link_is_privilege_error(errno)) return 0;
  *failed = "SIOCSIFFLAGS";
  return -1;
}

int link_get_flags(int ioctl_fd, const char *ifname) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  if (ioctl(ioctl_fd, SIOCGIFFLAGS, &ifr) < 0) return -1;
  return static_cast<unsigned short>(ifr.ifr_flags);
}

// Opened for no protocol, the socket receives nothing until bind names both
// the interface and the EtherType: no frame from another interface can slip
// into its queue first, and bind does not have to unhook a socket that is
// already receiving everywhere (which costs the kernel a wait of several
// milliseconds).
int link_open_packet_socket(int type_flags) {
  return socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | type_flags, 0);
}

int link_bind_packet_socket(int fd, int ifindex) {
  sockaddr_ll addr;
  memset(&addr, 0, sizeof addr);
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(CONSOLE_ETHERTYPE);
  addr.sll_ifindex = ifindex;
  return bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}

int link_grow_receive_buffer(int fd) { return link_set_receive_buffer(fd, LINK_RECEIVE_BUFFER); }

int link_set_receive_buffer(int fd, int size) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0) return 0;
  return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool link_is_privilege_error(int err) { return err == EPERM || err == EACCES; }

std::string link_privilege_hint(const std::string &self) {
  return "packet sockets need CAP_NET_RAW (and CAP_NET_ADMIN to set interface flags): "
         "run as root, or grant them with 'setcap cap_net_raw,cap_net_admin+ep " + self + "'";
}

std::string link_self_path(const char *fallback) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return fallback;
  return std::string(self, static_cast<size_t>(n));
}

bool link_is_outage_error(int err) { return err == ENETDOWN || err == ENXIO || err == ENODEV; }
