#include "client/loop.h"

#include "client/filter.h"
#include "client/frame.h"
#include "client/hangup.h"
#include "client/io.h"
#include "client/latch.h"
#include "client/outage.h"
#include "client/output.h"
#include "client/signals.h"
#include "client/silence.h"
#include "client/terminal.h"
#include "plumbing/clock.h"
#include "plumbing/deadline.h"
#include "wire/batch.h"
#include "wire/mac.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// A group address (broadcast, multicast) names no single station, so it
// cannot be used to tell the server apart from other senders.
static bool names_one_station(const uint8_t mac[6]) { return (mac[0] & 1) == 0; }

static bool from_chosen_station(const ClientConfig *cfg, const sockaddr_ll *sender) {
  if (!cfg->have_dest_mac || !names_one_station(cfg->dest_mac)) return true;
  return sender->sll_halen == 6 && memcmp(sender->sll_addr, cfg->dest_mac, 6) == 0;
}

RxAction loop_dispatch_frame(const ClientConfig *cfg, PacketBuffer *buf,
                             const sockaddr_ll *sender,
                             char line[LOOP_SCAN_LINE_MAX]) {
  if (ntohs(sender->sll_protocol) != CONSOLE_ETHERTYPE) return RX_FOREIGN;
  // Seen only in promiscuous mode or on a shared medium: another station's
  // session, not ours to show.
  if (sender->sll_pkttype == PACKET_OTHERHOST) return RX_FOREIGN;
  if (buf->len < 2) return RX_IGNORE;
  const uint8_t *body = buf->data;
  switch (body[0]) {
    case FRAME_SCAN_REPLY: {
      if (!cfg->scan_mode) return RX_IGNORE;
      char mac[18];
      mac_format(sender->sll_addr, mac);
      snprintf(line, LOOP_SCAN_LINE_MAX, "Console: %u %s\n", body[1], mac);
      return RX_SCAN_LINE;
    }
    case FRAME_CONSOLE_OUTPUT:
    case FRAME_CONSOLE_OUTPUT_2: {
      if (buf->len < FRAME_HEADER_SIZE) return RX_IGNORE;
      if (body[1] != cfg->console_number) return RX_IGNORE;
      if (!from_chosen_station(cfg, sender)) return RX_IGNORE;
      uint16_t length = frame_header_length(body);
      if (length < FRAME_HEADER_SIZE || length > buf->len) return RX_IGNORE;
      pbuf_trim(buf, length);
      pbuf_pull(buf, FRAME_HEADER_SIZE);
      return RX_WRITE;
    }
    default:
      return RX_IGNORE;
  }
}

InputAction loop_input_action(const ClientConfig *cfg, size_t n, uint8_t first) {
  if (n == 1 && first == ESCAPE_BYTE) return IN_CLOSE;
  return cfg->scan_mode ? IN_DROP : IN_SEND;
}

bool loop_input_end_ends_run(const ClientConfig *cfg) { return cfg->wait_ms == 0; }

bool loop_input_end_hangs_up(const ClientConfig *cfg, bool read_failed, bool stdin_is_terminal) {
  if (cfg->scan_mode) return false;
  return read_failed || stdin_is_terminal;
}

int loop_scan_exit_status(long replies_listed) { return replies_listed > 0 ? 0 : 1; }

enum { STDIN_SLOT, SOCKET_SLOT, OUTPUT_SLOT, SLOT_COUNT };

// State of a run with -w; untouched otherwise. A scan ends by itself at its
// deadline; a connection whose input has ended hangs up at its deadline.
static Deadline g_end_deadline = DEADLINE_NONE;
static bool g_stdin_watched = true;  // false once input has ended
static long g_replies_listed = 0;
// Once a station is latched, the socket's filter is narrowed to it, but
// only a moment later: stations that took the same broadcast and answer a
// little later must still be heard, to be hung up (client/latch.h).
constexpr int64_t LOOP_NARROW_AFTER_MS = 1000;
static Deadline g_narrow_filter = DEADLINE_NONE;
// Whether keys get an answer (connection mode).
static SilenceWatch g_silence;

constexpr uint32_t LOOP_RECEIVE_BATCH = FRAME_BATCH_MAX;

[[noreturn]] static void fail_out_of_memory(void) {
  fputs("brantel: out of memory\n", stderr);
  exit(1);
}

static void send_scan_request(PacketBuffer *buf) {
  frame_build_scan_request(buf, g_config.console_number);
  // Always broadcast, even with a destination, and without a trace.
  if (frame_send_to(g_config.packet_fd, g_config.ifindex, FRAME_BROADCAST, buf) < 0)
    fprintf(stderr, "sendto failed: %s\n", strerror(errno));
}

// Sends the hang-up for our console, unless the interface is gone: nobody
// would hear it.
static void hang_up(void) {
  if (outage_active()) return;
  if (hangup_send() < 0) printf("sendto failed: %s\n", strerror(errno));
}

// Hangs up and ends with `status`, with what waits for standard output
// treated as `how` says; exit puts the terminal back (client/terminal.h).
[[noreturn]] static void hang_up_and_exit(OutputEnd how, int status) {
  hang_up();
  output_end(how);
  exit(status);
}

[[noreturn]] static void close_connection(void) { hang_up_and_exit(OUTPUT_END_CLOSE, 0); }

static void say_no_answer(void) {
  fputs(silence_line(&g_config, latch_station()).c_str(), stderr);
}

// With -w the end of input ends nothing at once: a scan runs on to its
// deadline, and a connection goes on showing console output for that long
// (a script's command has its answer to come), then hangs up, so that the
// console is free for the next station at once.
static void end_of_input(void) {
  if (!loop_input_end_ends_run(&g_config)) {
    g_stdin_watched = false;
    if (!g_config.scan_mode) g_end_deadline = deadline_after(clock_now_ms(), g_config.wait_ms);
    return;
  }
  if (loop_input_end_hangs_up(&g_config, false, terminal_is_tty())) hang_up();
  output_end(OUTPUT_END_DRAIN);
  fputs("read() EOF\n", stderr);
  exit(0);
}

[[noreturn]] static void input_failed(void) {
  if (loop_input_end_hangs_up(&g_config, true, terminal_is_tty())) hang_up();
  fputs("read() failed\n", stderr);
  exit(1);
}

// The wait of the next pass: without limit, or until the end of the run
// with -w, the next look for a missing interface or the moment the output
// queue gives its memory back, whichever comes first (zero once it has
// passed).
static const timespec *wait_limit(timespec *room) {
  const int64_t now = clock_now_ms();
  int ms = deadline_poll_timeout(g_end_deadline, now);
  for (int other : {deadline_poll_timeout(g_narrow_filter, now), outage_wait_ms(now),
                    output_wait_ms(), latch_wait_ms(&g_latch, now),
                    silence_wait_ms(&g_silence, now)})
    if (other >= 0 && (ms < 0 || other < ms)) ms = other;
  if (ms < 0) return nullptr;
  room->tv_sec = ms / 1000;
  room->tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return room;
}

// A timed scan ends at its deadline with a status that tells whether any
// console answered; a connection past the end of its input hangs up, with
// everything it was shown written out, and with status 1 when no console
// output came at all (said in the line, unless it was said already).
static void end_at_deadline(void) {
  if (!deadline_passed(g_end_deadline, clock_now_ms())) return;
  if (!g_config.scan_mode) {
    if (!g_silence.answered && !g_silence.said) say_no_answer();
    hang_up_and_exit(OUTPUT_END_DRAIN, g_silence.answered ? 0 : 1);
  }
  output_end(OUTPUT_END_DRAIN);
  exit(loop_scan_exit_status(g_replies_listed));
}

static void serve_stdin(PacketBuffer *buf) {
  pbuf_reset(buf);
  pbuf_reserve(buf, FRAME_HEADER_SIZE);
  uint8_t *at = pbuf_put(buf, 0);
  ssize_t n = io_read(STDIN_FILENO, at, static_cast<size_t>(pbuf_tailroom(buf)));
  if (n < 0) input_failed();
  if (n == 0) {
    end_of_input();
    return;
  }
  if (g_config.debug_level >= 1) {
    printf("read %zd bytes from stdin\n", n);
    if (g_config.debug_level >= 2) printf("buf[0] == %d\n", at[0]);
  }
  switch (loop_input_action(&g_config, static_cast<size_t>(n), at[0])) {
    case IN_CLOSE:
      close_connection();
    case IN_DROP:
      return;
    case IN_SEND:
      break;
  }
  pbuf_put(buf, static_cast<uint32_t>(n));
  frame_build_console_input(buf, g_config.console_number);
  switch (outage_send(buf)) {
    case SEND_DONE:
      silence_keys_sent(&g_silence, clock_now_ms(),
                        memchr(at, '\r', static_cast<size_t>(n)) != nullptr ||
                            memchr(at, '\n', static_cast<size_t>(n)) != nullptr);
      break;
    case SEND_LINK_GONE:
      // Not kept for later: whoever owns the console when the link is back
      // may not be the one these keys were meant for.
      output_count_lost_keys(static_cast<size_t>(n));
      break;
    case SEND_FAILED:
      printf("sendto failed: %s\n", strerror(errno));
      break;
  }
}

// Whether console output for our console from this sender is shown. The
// first station to answer becomes the session's own; another one is hung
// up, once (client/latch.h).
static bool from_our_station(const sockaddr_ll *sender) {
  if (!latch_applies(&g_config)) return true;
  if (sender->sll_halen != 6) return false;
  switch (latch_decide(&g_latch, sender->sll_addr, clock_now_ms())) {
    case LATCH_TAKE:
      latch_publish();
      g_narrow_filter = deadline_after(clock_now_ms(), LOOP_NARROW_AFTER_MS);
      return true;
    case LATCH_SHOW:
      return true;
    case LATCH_HANG_UP:
      if (!outage_active() && hangup_send_to(sender->sll_addr) < 0)
        printf("sendto failed: %s\n", strerror(errno));
      return false;
    case LATCH_DROP:
      return false;
  }
  return false;
}

// Shows or prints one frame as received.
static void handle_frame(PacketBuffer *buf, const sockaddr_ll *sender) {
  char line[LOOP_SCAN_LINE_MAX];
  RxAction action = loop_dispatch_frame(&g_config, buf, sender, line);
  if (action == RX_FOREIGN) return;
  if (g_config.debug_level >= 1) puts("Received ORVIND");
  if (action == RX_SCAN_LINE) {
    fputs(line, stdout);
    g_replies_listed++;
  } else if (action == RX_WRITE && from_our_station(sender)) {
    silence_output(&g_silence);
    if (buf->len > 0) output_console(buf->data, buf->len);
  }
}

// Says what the session learnt meanwhile: which stations answered, and
// keys that got no answer.
static void tell_news(void) {
  const int64_t now = clock_now_ms();
  std::string line;
  if (latch_take_line(&g_latch, g_config.console_number, now, &line)) fputs(line.c_str(), stderr);
  if (silence_due(&g_silence, now)) say_no_answer();
  if (deadline_passed(g_narrow_filter, now)) {
    g_narrow_filter = DEADLINE_NONE;
    // Without it the loop still drops what other stations send: nothing
    // to say when it fails.
    (void)filter_attach(g_config.packet_fd, &g_config, latch_station());
  }
}

static void report_receive_failure(void) {
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
  if (!outage_note_failure(errno)) fputs("recvfrom() failed. ifconfig up?\n", stderr);
}

// Receives and handles one frame. Returns whether it filled the buffer,
// the mark of a burst.
static bool receive_frame(PacketBuffer *buf) {
  pbuf_reset(buf);
  uint8_t *at = pbuf_put(buf, 0);
  sockaddr_ll sender;
  memset(&sender, 0, sizeof sender);
  socklen_t sender_len = sizeof sender;
  // Non-blocking: an error condition without a frame must not stall stdin.
  ssize_t n = recvfrom(g_config.packet_fd, at, static_cast<size_t>(pbuf_tailroom(buf)),
                       MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sender), &sender_len);
  if (n < 0) {
    report_receive_failure();
    return false;
  }
  pbuf_put(buf, static_cast<uint32_t>(n));
  handle_frame(buf, &sender);
  return n == FRAME_MAX;
}

// Receives up to LOOP_RECEIVE_BATCH waiting frames with one call into the
// batch block (LOOP_RECEIVE_BATCH slots of FRAME_MAX bytes) and handles
// each, in order.
static void receive_batch(PacketBuffer *batch) {
  static FrameBatch frames;
  for (uint32_t i = 0; i < LOOP_RECEIVE_BATCH; i++)
    frame_batch_set(&frames, static_cast<int>(i), batch->head + static_cast<size_t>(i) * FRAME_MAX,
                    FRAME_MAX);
  int got = recvmmsg(g_config.packet_fd, frames.msgs, LOOP_RECEIVE_BATCH, MSG_DONTWAIT, nullptr);
  if (got < 0) {
    report_receive_failure();
    return;
  }
  // The batch's output goes out together, in one write where standard
  // output takes it, rather than one write per frame.
  output_gather(true);
  for (int i = 0; i < got; i++) {
    // A view of slot i as a buffer of its own.
    PacketBuffer slot;
    memset(&slot, 0, sizeof slot);
    slot.head = slot.data = static_cast<uint8_t *>(frames.iov[i].iov_base);
    slot.end = slot.head + FRAME_MAX;
    slot.tail = slot.data;
    pbuf_put(&slot, frames.msgs[i].msg_len);
    handle_frame(&slot, &frames.addr[i]);
  }
  output_gather(false);
}

// A frame that fills the buffer means a burst: then what else is queued is
// taken with one batch receive, so that a burst costs a wait and two
// receives per batch rather than per frame, while a key typed during it
// waits for one batch at most. A smaller frame is taken alone, which spares
// a receive that would only find the queue empty.
static void serve_socket(PacketBuffer *buf, PacketBuffer *batch) {
  if (receive_frame(buf)) receive_batch(batch);
  if (g_config.debug_level >= 1) output_trace_losses(g_config.packet_fd);
}

// During an outage: once the interface is back, the server hears the
// window size on the new link before the line says it is back.
static void look_for_link(void) {
  if (!outage_look(clock_now_ms())) return;
  if (!g_config.scan_mode) report_window_size(0);
  outage_say_back();
}

// Acts on the signals that came during the wait.
static void serve_signals(void) {
  unsigned bits = signals_take();
  if (bits & SIGNALS_TSTP) {
    fflush(stdout);
    terminal_stop();  // returns once continued; SIGCONT is then pending
  }
  if (bits & SIGNALS_CONT) terminal_resume();
  if (bits & (SIGNALS_WINCH | SIGNALS_CONT)) report_window_size(0);
}

void run_connection_loop(void) {
  PacketBuffer *buf = pbuf_alloc(FRAME_MAX);
  if (buf == nullptr) fail_out_of_memory();
  // A scan's request is its first frame: it goes out before the set-up
  // that can wait for it.
  if (g_config.scan_mode) {
    send_scan_request(buf);
    g_end_deadline = deadline_after(clock_now_ms(), g_config.wait_ms);
  }
  PacketBuffer *batch = pbuf_alloc(LOOP_RECEIVE_BATCH * FRAME_MAX);
  if (batch == nullptr) fail_out_of_memory();
  fflush(stdout);

  // Signals are blocked but while waiting here (client/signals.h).
  pollfd slots[SLOT_COUNT];
  timespec limit;
  for (;;) {
    slots[STDIN_SLOT] = {g_stdin_watched ? STDIN_FILENO : -1, POLLIN, 0};
    // While the interface is gone the socket has nothing to say; the
    // wait's timer looks for the interface instead.
    slots[SOCKET_SLOT] = {outage_active() ? -1 : g_config.packet_fd, POLLIN, 0};
    slots[OUTPUT_SLOT] = {output_fd(), POLLOUT, 0};
    const nfds_t count = output_pending() ? 3 : 2;
    const int ready = ppoll(slots, count, wait_limit(&limit), signals_wait_mask());
    if (ready < 0 && errno != EINTR) {
      fprintf(stderr, "poll() failed: %s\n", strerror(errno));
      exit(1);
    }
    serve_signals();
    if (ready > 0) {
      if (count == 3 && slots[OUTPUT_SLOT].revents != 0) output_flush();
      const short in = slots[STDIN_SLOT].revents;
      if (in & POLLIN)
        serve_stdin(buf);
      else if (in & (POLLERR | POLLNVAL))
        input_failed();
      else if (in & POLLHUP)
        end_of_input();  // nothing more will come
      if (slots[SOCKET_SLOT].revents != 0) serve_socket(buf, batch);
    }
    look_for_link();
    tell_news();
    fflush(stdout);
    end_at_deadline();
  }
}
