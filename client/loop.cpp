#include "client/loop.h"

#include "client/frame.h"
#include "client/io.h"
#include "client/run.h"
#include "plumbing/clock.h"
#include "plumbing/deadline.h"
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
#include <vector>

// A group address (broadcast, multicast) names no single station, so it
// cannot be used to tell the server apart from other senders.
static bool from_chosen_station(const ClientConfig *cfg, const sockaddr_ll *sender) {
  if (!cfg->have_dest_mac || !mac_names_one_station(cfg->dest_mac)) return true;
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

void report_window_size(ClientRun *run) {
  unsigned rows, cols;
  if (!terminal_window_size(&rows, &cols)) return;
  PacketBuffer *buf = pbuf_alloc(FRAME_SMALL_BUFFER);
  if (buf == nullptr) return;
  frame_build_window_size(buf, g_config.console_number, rows, cols);
  // While the interface is gone nothing goes out; its return reports the
  // size then current.
  switch (outage_send(&run->outage, latch_station(&run->latch), buf)) {
    case SEND_DONE:
      latch_asked(&run->latch);
      break;
    case SEND_LINK_GONE:
      break;
    case SEND_FAILED:
      printf("sendto failed: %s\n", strerror(errno));
      break;
  }
  pbuf_free(buf);
}

// Sends the hang-up for our console, unless the interface is gone: nobody
// would hear it.
static void hang_up(ClientRun *run) {
  if (outage_active(&run->outage)) return;
  if (hangup_send(&run->hangup, latch_station(&run->latch)) < 0)
    printf("sendto failed: %s\n", strerror(errno));
}

// Hangs up and ends with `status`, with what waits for standard output
// treated as `how` says; exit puts the terminal back (client/terminal.h).
[[noreturn]] static void hang_up_and_exit(ClientRun *run, OutputEnd how, int status) {
  hang_up(run);
  output_end(&run->output, how);
  exit(status);
}

[[noreturn]] static void close_connection(ClientRun *run) {
  hang_up_and_exit(run, OUTPUT_END_CLOSE, 0);
}

static void say_no_answer(const ClientRun *run) {
  fputs(silence_line(&g_config, latch_station(&run->latch)).c_str(), stderr);
}

// With -w the end of input ends nothing at once: a scan runs on to its
// deadline, and a connection goes on showing console output for that long
// (a script's command has its answer to come), then hangs up, so that the
// console is free for the next station at once.
static void end_of_input(ClientRun *run) {
  if (!loop_input_end_ends_run(&g_config)) {
    run->stdin_watched = false;
    if (!g_config.scan_mode)
      run->end_deadline = deadline_after(clock_now_ms(), g_config.wait_ms);
    return;
  }
  if (loop_input_end_hangs_up(&g_config, false, terminal_is_tty(&run->terminal))) hang_up(run);
  output_end(&run->output, OUTPUT_END_DRAIN);
  fputs("read() EOF\n", stderr);
  exit(0);
}

[[noreturn]] static void input_failed(ClientRun *run) {
  if (loop_input_end_hangs_up(&g_config, true, terminal_is_tty(&run->terminal))) hang_up(run);
  fputs("read() failed\n", stderr);
  exit(1);
}

// The wait of the next pass: without limit, or until the earliest of the
// end of the run with -w, the next look for a
// missing interface, the moment the output queue gives its memory back, the
// latch's line and the line about keys without an answer (zero once it has
// passed).
static const timespec *wait_limit(ClientRun *run, timespec *room) {
  const int64_t now = clock_now_ms();
  Deadline next = run->end_deadline;
  for (Deadline other : {outage_look_deadline(&run->outage),
                         output_release_deadline(&run->output, now),
                         latch_tell_deadline(&run->latch), silence_deadline(&run->silence)})
    next = deadline_earliest(next, other);
  const int ms = deadline_poll_timeout(next, now);
  if (ms < 0) return nullptr;
  room->tv_sec = ms / 1000;
  room->tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return room;
}

// A timed scan ends at its deadline with a status that tells whether any
// console answered; a connection past the end of its input hangs up (with
// --until, whose text never came: status 1 and a line that says so), with
// everything it was shown written out, and with status 1 when no console
// output came at all, or only a server's notices (said in one line, unless
// the silence was said already).
static void end_at_deadline(ClientRun *run) {
  if (!deadline_passed(run->end_deadline, clock_now_ms())) return;
  if (!g_config.scan_mode) {
    if (g_config.until != nullptr) {
      fputs(until_missed_line(run->until.needle, g_config.wait_ms).c_str(), stderr);
      hang_up_and_exit(run, OUTPUT_END_DRAIN, 1);
    }
    // A server's notices alone (a console in use, none offered) are no
    // answer either.
    const bool answered = notice_lines_answered(&run->lines);
    if (!answered && run->lines.notices > 0)
      fputs(silence_notices_line(&g_config).c_str(), stderr);
    else if (!answered && !run->silence.said)
      say_no_answer(run);
    hang_up_and_exit(run, OUTPUT_END_DRAIN, answered ? 0 : 1);
  }
  output_end(&run->output, OUTPUT_END_DRAIN);
  exit(loop_scan_exit_status(run->replies_listed));
}

// Sends the keys in buf (its content, behind the header's headroom) as one
// console-input frame.
static void send_keys(ClientRun *run, PacketBuffer *buf) {
  const uint8_t *at = buf->data;
  const size_t n = buf->len;
  frame_build_console_input(buf, g_config.console_number);
  switch (outage_send(&run->outage, latch_station(&run->latch), buf)) {
    case SEND_DONE:
      latch_asked(&run->latch);
      run->tally.sent_bytes += n;
      silence_keys_sent(&run->silence, clock_now_ms(),
                        memchr(at, '\r', n) != nullptr || memchr(at, '\n', n) != nullptr);
      break;
    case SEND_LINK_GONE:
      // Not kept for later: whoever owns the console when the link is back
      // may not be the one these keys were meant for.
      output_count_lost_keys(&run->output, n);
      break;
    case SEND_FAILED:
      printf("sendto failed: %s\n", strerror(errno));
      break;
  }
}

static void say_status(ClientRun *run) {
  (void)loss_take_kernel_drops(g_config.packet_fd, &run->output.loss);
  fputs(escape_status_line(&g_config, latch_station(&run->latch), &run->tally, clock_now_ms(),
                           run->output.loss.kernel_frames)
            .c_str(),
        stderr);
}

// With the command key: what was read (buf's content) as keys to send and
// commands, in the order typed.
static void serve_command_key(ClientRun *run, PacketBuffer *buf) {
  std::vector<EscapeStep> steps;
  escape_filter(&run->escape, buf->data, buf->len, &steps);
  for (const EscapeStep &step : steps) {
    if (!step.send.empty()) {
      pbuf_reset(buf);
      pbuf_reserve(buf, FRAME_HEADER_SIZE);
      memcpy(pbuf_put(buf, static_cast<uint32_t>(step.send.size())), step.send.data(),
             step.send.size());
      send_keys(run, buf);
    }
    switch (step.command) {
      case ESCAPE_SEND:
        break;
      case ESCAPE_HELP:
        fputs(escape_help_line(g_config.escape_key).c_str(), stderr);
        break;
      case ESCAPE_CLOSE:
        close_connection(run);
      case ESCAPE_STATUS:
        say_status(run);
        break;
      case ESCAPE_LOG:
        fputs(sessionlog_toggle(&run->log).c_str(), stderr);
        break;
    }
  }
}

static void serve_stdin(ClientRun *run, PacketBuffer *buf) {
  pbuf_reset(buf);
  pbuf_reserve(buf, FRAME_HEADER_SIZE);
  uint8_t *at = pbuf_put(buf, 0);
  ssize_t n = io_read(STDIN_FILENO, at, static_cast<size_t>(pbuf_tailroom(buf)));
  if (n < 0) input_failed(run);
  if (n == 0) {
    end_of_input(run);
    return;
  }
  if (g_config.debug_level >= 1) {
    printf("read %zd bytes from stdin\n", n);
    if (g_config.debug_level >= 2) printf("buf[0] == %d\n", at[0]);
  }
  switch (loop_input_action(&g_config, static_cast<size_t>(n), at[0])) {
    case IN_CLOSE:
      close_connection(run);
    case IN_DROP:
      return;
    case IN_SEND:
      break;
  }
  pbuf_put(buf, static_cast<uint32_t>(n));
  if (g_config.escape_key != 0)
    serve_command_key(run, buf);
  else
    send_keys(run, buf);
}

// Whether console output for our console from this sender is shown. The
// first station to answer becomes the session's own; another one is hung
// up, at most once a second (client/latch.h).
static bool from_our_station(ClientRun *run, const sockaddr_ll *sender, const PacketBuffer *buf) {
  if (!latch_applies(&g_config)) return true;
  if (sender->sll_halen != 6) return false;
  switch (latch_decide(&run->latch, sender->sll_addr, buf->data, buf->len, clock_now_ms())) {
    case LATCH_TAKE:
      latch_publish(&run->latch);
      // Said before any key can go to it.
      remember_answered(&run->remember, &g_config, run->latch.station);
      return true;
    case LATCH_SHOW:
    case LATCH_NOTICE:
      return true;
    case LATCH_HANG_UP:
      if (!outage_active(&run->outage) && hangup_send_to(&run->hangup, sender->sll_addr) < 0)
        printf("sendto failed: %s\n", strerror(errno));
      return false;
    case LATCH_DROP:
      return false;
  }
  return false;
}

// Shows or prints one frame as received.
static void handle_frame(ClientRun *run, PacketBuffer *buf, const sockaddr_ll *sender) {
  char line[LOOP_SCAN_LINE_MAX];
  RxAction action = loop_dispatch_frame(&g_config, buf, sender, line);
  if (action == RX_FOREIGN) return;
  if (g_config.debug_level >= 1) puts("Received ORVIND");
  if (action == RX_SCAN_LINE) {
    fputs(line, stdout);
    run->replies_listed++;
  } else if (action == RX_WRITE && from_our_station(run, sender, buf)) {
    // Output again after we said nothing answered: the server may have
    // started anew, knowing nothing of our window.
    const bool after_silence = run->silence.said;
    silence_output(&run->silence);
    run->tally.received_bytes += buf->len;
    if (after_silence && !g_config.scan_mode) report_window_size(run);
    notice_lines_feed(&run->lines, buf->data, buf->len);
    if (buf->len > 0) output_console(&run->output, buf->data, buf->len);
    // The text a script waits for: it has its answer.
    if (g_config.until != nullptr && until_feed(&run->until, buf->data, buf->len))
      hang_up_and_exit(run, OUTPUT_END_DRAIN, 0);
  }
}

// Says what the session learnt meanwhile: which stations answered, and
// keys that got no answer.
static void tell_news(ClientRun *run) {
  const int64_t now = clock_now_ms();
  std::string line;
  if (latch_take_line(&run->latch, g_config.console_number, now, &line))
    fputs(line.c_str(), stderr);
  if (silence_due(&run->silence, now)) say_no_answer(run);
}

static void report_receive_failure(ClientRun *run) {
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
  if (!outage_note_failure(&run->outage, errno))
    fputs("recvfrom() failed. ifconfig up?\n", stderr);
}

// Receives and handles one frame. Returns whether it filled the buffer,
// the mark of a burst.
static bool receive_frame(ClientRun *run, PacketBuffer *buf) {
  pbuf_reset(buf);
  uint8_t *at = pbuf_put(buf, 0);
  sockaddr_ll sender;
  memset(&sender, 0, sizeof sender);
  socklen_t sender_len = sizeof sender;
  // Non-blocking: an error condition without a frame must not stall stdin.
  ssize_t n = recvfrom(g_config.packet_fd, at, static_cast<size_t>(pbuf_tailroom(buf)),
                       MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sender), &sender_len);
  if (n < 0) {
    report_receive_failure(run);
    return false;
  }
  pbuf_put(buf, static_cast<uint32_t>(n));
  handle_frame(run, buf, &sender);
  return n == FRAME_MAX;
}

// Receives up to LOOP_RECEIVE_BATCH waiting frames with one call into the
// batch block (LOOP_RECEIVE_BATCH slots of FRAME_MAX bytes) and handles
// each, in order.
static void receive_batch(ClientRun *run, PacketBuffer *batch) {
  FrameBatch *frames = &run->frames;
  // A receive writes the lengths and addresses of the slots it fills; the
  // others are as they were set.
  for (int i = 0; i < run->frames_used; i++)
    frame_batch_set(frames, i, batch->head + static_cast<size_t>(i) * FRAME_MAX, FRAME_MAX);
  int got = recvmmsg(g_config.packet_fd, frames->msgs, LOOP_RECEIVE_BATCH, MSG_DONTWAIT, nullptr);
  run->frames_used = got > 0 ? got : 0;
  if (got < 0) {
    report_receive_failure(run);
    return;
  }
  for (int i = 0; i < got; i++) {
    // A view of slot i as a buffer of its own.
    PacketBuffer slot;
    memset(&slot, 0, sizeof slot);
    slot.head = slot.data = static_cast<uint8_t *>(frames->iov[i].iov_base);
    slot.end = slot.head + FRAME_MAX;
    slot.tail = slot.data;
    pbuf_put(&slot, frames->msgs[i].msg_len);
    handle_frame(run, &slot, &frames->addr[i]);
  }
}

// A frame that fills the buffer means a burst: then what else is queued is
// taken with one batch receive, so that a burst costs a wait and two
// receives per batch rather than per frame, while a key typed during it
// waits for one batch at most. A smaller frame is taken alone, which spares
// a receive that would only find the queue empty. A burst's output, its
// first frame's with the batch's, goes out together: one write where
// standard output takes it, rather than one per frame.
static void serve_socket(ClientRun *run, PacketBuffer *buf, PacketBuffer *batch) {
  output_gather(&run->output, true);
  if (receive_frame(run, buf)) receive_batch(run, batch);
  output_gather(&run->output, false);
  if (g_config.debug_level >= 1) output_trace_losses(&run->output, g_config.packet_fd);
}

// During an outage: once the interface is back, the server hears the
// window size on the new link before the line says it is back.
static void look_for_link(ClientRun *run) {
  if (!outage_look(&run->outage, clock_now_ms())) return;
  if (!g_config.scan_mode) report_window_size(run);
  outage_say_back(&run->outage);
}

// Acts on the signals that came during the wait.
static void serve_signals(ClientRun *run) {
  unsigned bits = signals_take();
  if (bits & SIGNALS_TSTP) {
    fflush(stdout);
    terminal_stop(&run->terminal);  // returns once continued; SIGCONT is then pending
  }
  if (bits & SIGNALS_CONT) terminal_resume(&run->terminal);
  if (bits & (SIGNALS_WINCH | SIGNALS_CONT)) report_window_size(run);
}

void run_connection_loop(ClientRun *run) {
  PacketBuffer *buf = pbuf_alloc(FRAME_MAX);
  if (buf == nullptr) fail_out_of_memory();
  run->tally.started_ms = clock_now_ms();
  run->escape.key = g_config.escape_key;
  if (g_config.until != nullptr)
    until_init(&run->until, std::string(g_config.until, g_config.until_len));
  // Right below the close banner, which stays as it is.
  if (g_config.escape_key != 0 && !g_config.scan_mode)
    fputs(escape_banner_line(g_config.escape_key).c_str(), stderr);
  // A scan's request is its first frame: it goes out before the set-up
  // that can wait for it.
  if (g_config.scan_mode) {
    send_scan_request(buf);
    run->end_deadline = deadline_after(clock_now_ms(), g_config.wait_ms);
  }
  PacketBuffer *batch = pbuf_alloc(LOOP_RECEIVE_BATCH * FRAME_MAX);
  if (batch == nullptr) fail_out_of_memory();
  fflush(stdout);

  // Signals are blocked but while waiting here (client/signals.h).
  pollfd slots[SLOT_COUNT];
  timespec limit;
  for (;;) {
    slots[STDIN_SLOT] = {run->stdin_watched ? STDIN_FILENO : -1, POLLIN, 0};
    // While the interface is gone the socket has nothing to say; the
    // wait's timer looks for the interface instead.
    slots[SOCKET_SLOT] = {outage_active(&run->outage) ? -1 : g_config.packet_fd, POLLIN, 0};
    slots[OUTPUT_SLOT] = {output_fd(&run->output), POLLOUT, 0};
    const nfds_t count = output_pending(&run->output) ? 3 : 2;
    const int ready =
        ppoll(slots, count, wait_limit(run, &limit), signals_wait_mask(&run->signals));
    if (ready < 0 && errno != EINTR) {
      fprintf(stderr, "poll() failed: %s\n", strerror(errno));
      exit(1);
    }
    serve_signals(run);
    if (ready > 0) {
      if (count == 3 && slots[OUTPUT_SLOT].revents != 0) output_flush(&run->output);
      const short in = slots[STDIN_SLOT].revents;
      if (in & POLLIN)
        serve_stdin(run, buf);
      else if (in & (POLLERR | POLLNVAL))
        input_failed(run);
      else if (in & POLLHUP)
        end_of_input(run);  // nothing more will come
      if (slots[SOCKET_SLOT].revents != 0) serve_socket(run, buf, batch);
    }
    look_for_link(run);
    tell_news(run);
    fflush(stdout);
    end_at_deadline(run);
  }
}
