// The connection loop: relays standard input to the selected console as
// input frames, writes that console's output to standard output, and in
// scan mode lists the servers that answer a broadcast scan request.
#pragma once

#include "client/config.h"
#include "pbuf/pbuf.h"

#include <linux/if_packet.h>

#include <cstddef>
#include <cstdint>

constexpr uint8_t ESCAPE_BYTE = 0x1D;  // CTRL-], closes when read alone
constexpr size_t LOOP_SCAN_LINE_MAX = 48;

enum RxAction {
  RX_FOREIGN,    // not of the console EtherType, or addressed to another
                 // station: ignored without a trace
  RX_IGNORE,     // ours, but nothing to do with it
  RX_WRITE,      // write the buffer's content (the payload) to standard output
  RX_SCAN_LINE,  // print the line that was formatted
};

// Decides what one received frame means. buf holds the frame body as
// received; sender is the link-layer address recvfrom filled. For RX_WRITE
// the buffer is cut down to the payload in place; for RX_SCAN_LINE `line`
// holds "Console: N aa:bb:cc:dd:ee:ff\n". Nothing is read beyond buf's
// content. Console output is taken only for cfg's console and, when a
// destination address was given, only from that station.
RxAction loop_dispatch_frame(const ClientConfig *cfg, PacketBuffer *buf,
                             const sockaddr_ll *sender,
                             char line[LOOP_SCAN_LINE_MAX]);

enum InputAction {
  IN_SEND,   // relay as a console-input frame
  IN_DROP,   // scan mode: typed input goes nowhere
  IN_CLOSE,  // a lone ESCAPE_BYTE: hang up and end
};

// Decides what one read of standard input (n > 0 bytes, first byte `first`)
// means.
InputAction loop_input_action(const ClientConfig *cfg, size_t n, uint8_t first);

// Whether end of standard input ends the run. It does not with -w: stdin is
// then just no longer watched, and a scan runs on to its deadline while a
// connection shows console output for that long and then hangs up.
bool loop_input_end_ends_run(const ClientConfig *cfg);

// Whether a way out through standard input hangs up. A failed read does:
// nothing typed can reach the console any more. So does the end of a
// terminal's input, which in raw mode only comes when the terminal went
// away (its window closed). The end of other input (a pipe, a file) does
// not. Scan mode holds no session and never hangs up this way.
bool loop_input_end_hangs_up(const ClientConfig *cfg, bool read_failed, bool stdin_is_terminal);

// Exit status of a timed scan at its deadline: 0 when at least one reply
// was listed, 1 when none.
int loop_scan_exit_status(long replies_listed);

struct ClientRun;  // client/run.h

// Sends one window-size report with the terminal's current size
// (terminal_window_size), unless the interface is gone. Does nothing when
// standard input has no window size. Start-up sends the first one, with
// window changes held (signals_hold_window_changes); the loop the others.
void report_window_size(ClientRun *run);

// Runs the loop on g_config and run until the process ends; never returns.
[[noreturn]] void run_connection_loop(ClientRun *run);
