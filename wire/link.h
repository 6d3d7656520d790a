// Interface bring-up and the packet socket of the console EtherType, as both
// programs set up their link. Thin wrappers over the system calls: each
// returns -1 with errno set on failure and prints nothing.
#pragma once

#include <string>

// Opens a datagram socket for interface requests, trying AF_INET, AF_PACKET
// and AF_INET6 in turn. Returns the descriptor, or -1 when none opens.
int link_open_ioctl_socket(void);

// Sets IFF_UP and IFF_RUNNING on ifname, keeping its other flags. Returns 0
// when the flags were written, and also when writing them was refused for
// lack of privilege (EPERM, EACCES) while the interface is already up.
// Otherwise returns -1 with errno set and *failed naming the request that
// failed ("SIOCGIFFLAGS" or "SIOCSIFFLAGS").
int link_bring_up(int ioctl_fd, const char *ifname, const char **failed);

// The interface's flags (IFF_UP, IFF_RUNNING, ...), or -1 with errno set.
int link_get_flags(int ioctl_fd, const char *ifname);

// Opens a link-layer datagram socket that receives nothing yet (protocol 0),
// close-on-exec; type_flags may add SOCK_NONBLOCK.
int link_open_packet_socket(int type_flags);

// Binds the packet socket to the console EtherType on ifindex; from then on
// it receives the console frames of that interface only.
int link_bind_packet_socket(int fd, int ifindex);

// Receive buffer asked for the packet socket. Console output has no flow
// control: whatever arrives while the receive queue is full is lost, so the
// queue must hold a burst of more than 1 MiB of full frames (each costs the
// kernel about 2.3 KiB of buffer) while the program waits for a processor.
// The kernel only charges what is queued, so an idle client costs nothing.
constexpr int LINK_RECEIVE_BUFFER = 4 << 20;

// Raises the socket's receive buffer to LINK_RECEIVE_BUFFER: beyond the
// system's limit with the network-administration privilege (SO_RCVBUFFORCE),
// up to that limit without it (SO_RCVBUF). Returns 0, or -1 with errno set.
int link_grow_receive_buffer(int fd);
// The same for another size.
int link_set_receive_buffer(int fd, int size);

// Whether the error means the process lacks a privilege (EPERM or EACCES).
bool link_is_privilege_error(int err);

// What both programs say after such a failure: the capabilities they need
// and the command that grants them to the program at `self`, one sentence
// without a line end.
std::string link_privilege_hint(const std::string &self);

// The running program's own path (/proc/self/exe), or `fallback` when it
// cannot be read.
std::string link_self_path(const char *fallback);

// Whether a send or receive on the packet socket failed because its
// interface is down or gone (ENETDOWN, ENXIO, ENODEV): the link may come
// back, unlike after other failures.
bool link_is_outage_error(int err);
