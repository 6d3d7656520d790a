// Serial-line consoles: the settings words of -s N:DEVICE[,SETTINGS] and the
// terminal attributes they stand for. Pure: no device is touched here.
//
// SETTINGS is a comma-separated list of words, each at most once per kind,
// in any order, case-insensitive:
//   a speed in bits per second   9600, 115200, ... (the kernel's fixed rates)
//   a frame                      DPS: data bits 5-8, parity n/e/o, stop bits 1-2 (8n1, 7e1)
//   a flow control               none, rtscts (hardware), xonxoff (software)
//   logout=STRING                bytes written to the device when its owner
//                                hangs up or is replaced after the idle time,
//                                with the escapes \r \n \\ and \xHH (a comma
//                                is \x2c: a comma ends the word)
//   dtr                          drop DTR and RTS for a moment at those times
//   settle=MS                    after those times the board's output is
//                                discarded until the line has been quiet
//                                this long (server/core/handover.h), 0 to 60000
//   ready=STRING                 ... or until the line that holds STRING,
//                                kept from its start (escapes as logout=)
//   break=STRING                 the owner's input STRING sends a BREAK
//                                instead (server/core/break_match.h)
// Unset words keep the defaults: 115200 8n1 none, nothing sent, DTR left up,
// settle=500, no ready string, no break string.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>

enum SerialParity { SERIAL_PARITY_NONE, SERIAL_PARITY_EVEN, SERIAL_PARITY_ODD };
enum SerialFlow { SERIAL_FLOW_NONE, SERIAL_FLOW_RTSCTS, SERIAL_FLOW_XONXOFF };

struct SerialSettings {
  unsigned speed;  // bits per second, one of the rates serial_speed_code knows
  int data_bits;   // 5..8
  SerialParity parity;
  int stop_bits;  // 1 or 2
  SerialFlow flow;
  // What ends the board's session when the console's owner leaves; not
  // line settings, so serial_settings_equal and serial_format_settings
  // leave them out.
  std::string logout;  // bytes for the device, "" for none
  bool dtr;            // pulse DTR and RTS low
  long long settle_ms;  // quiet time that ends the hand-over to the next owner
  std::string ready;    // the board's prompt that ends it, "" for none
  std::string brk;      // input that sends a BREAK, "" for none
};

constexpr unsigned SERIAL_DEFAULT_SPEED = 115200;

void serial_default_settings(SerialSettings *s);

// The termios speed code of a rate in bits per second; B0 when the kernel
// has no fixed code for it.
speed_t serial_speed_code(unsigned speed);

// Reads SETTINGS (the text after the device's comma) over *s. Returns 0, or
// -1 with a one-line reason in *err naming the word that was wrong.
int serial_parse_settings(const char *text, SerialSettings *s, std::string *err);

// Reads the value of logout=, ready= or break= (len bytes at text, escapes and all) into
// *out. Returns 0, or -1 with a one-line reason in *err: a backslash
// followed by anything but r, n, a backslash or x with exactly two
// hexadecimal digits, or an empty value.
int serial_parse_escapes(const char *text, size_t len, std::string *out, std::string *err);

// The bytes written back as serial_parse_escapes reads them, printable
// ASCII other than backslash and comma as itself, everything else escaped:
// the form the log shows.
std::string serial_escape_bytes(const std::string &bytes);

// Splits "DEVICE[,SETTINGS]": the device path ends at the first comma and
// may hold anything else, colons included. Returns 0, or -1 with a reason
// (an empty path or bad settings).
int serial_parse_device(const char *text, std::string *device, SerialSettings *s,
                        std::string *err);

// "115200 8N1", "9600 7E2 rtscts": the settings as the logs show them.
std::string serial_format_settings(const SerialSettings *s);

// Turns *t into raw mode at these settings: no line editing, echo, signal
// keys or output processing, 1-byte reads, the receiver on, modem-control
// lines ignored (CLOCAL) and kept up when the device is closed (no HUPCL),
// so that neither opening nor closing it resets the device behind it.
void serial_make_raw(struct termios *t, const SerialSettings *s);

// Reads back from attributes the device reports what serial_make_raw sets:
// what a driver actually took.
void serial_read_settings(const struct termios *t, SerialSettings *s);

bool serial_settings_equal(const SerialSettings *a, const SerialSettings *b);

// Lock files in the manner of UUCP and the serial tools on Linux: a device
// in use holds DIR/LCK..NAME with the holder's process id as ten characters
// right-aligned and a newline.
constexpr const char *SERIAL_LOCK_DIR = "/run/lock";

// NAME for a device by its real path: what follows /dev/ with '/' as '_'
// ("ttyUSB0", "pts_3"), for a device elsewhere its last component.
std::string serial_lock_name(const std::string &real_path);

// "      1234\n".
std::string serial_lock_text(pid_t pid);

// The process id a lock file holds: decimal digits, optionally with spaces
// before and a newline after. -1 when it holds none.
pid_t serial_lock_pid(const char *text, size_t n);
