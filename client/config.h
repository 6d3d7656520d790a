// The process-wide configuration, with the descriptors and interface index
// that start-up opens and finds for it, and the pure reading of the command
// line's positional words into it. The rest of a run's state is the run
// record's (client/run.h).
#pragma once

#include <net/if.h>
#include <termios.h>

#include <cstdint>
#include <string>

struct ClientConfig {
  int debug_level;     // one per "debug" word
  int scan_mode;       // set by a "scan" word
  int console_number;  // 0..99 from a word, 0..255 from -c
  uint8_t dest_mac[6];
  int have_dest_mac;
  char ifname[IFNAMSIZ];
  int ifindex;          // changes when the interface comes back after an
                        // outage (client/outage.h)
  int ioctl_fd;
  int packet_fd;
  // The attributes of standard input before raw mode: written by the
  // terminal module (client/terminal.h) alone, at start-up and after a
  // stop of our own, and put back by it on every way out.
  termios saved_termios;
  int64_t wait_ms;  // -w: length of a scan, how long a connection
                    // lingers after the end of input, and limit of
                    // the bring-up wait; 0 when not given (no limit)

  // The options of everyday console work (client/options.h); all zero or
  // null when not given, and then the client behaves as without them.
  int console_option;     // -c: console_number came from it, console words lose
  int escape_key;         // -e: the command key (client/escape.h), 0 for none
  const char *log_path;   // -l: the session log (client/sessionlog.h)
  int log_timestamps;     // -T: each line of the log opens with the time
  const char *until;      // -u: the text that ends a connection (client/until.h)
  size_t until_len;
};

// The one instance, written by start-up, and afterwards only its ifindex,
// by the return of the interface after an outage (client/outage.h), and its
// saved_termios, by the terminal module.
extern ClientConfig g_config;

// Zeroes the record and sets the defaults: interface "eth0", ifindex -1,
// both descriptors -1.
void config_init(ClientConfig *cfg);

// Reads the positional words (words[0..count), program name excluded) into
// cfg, last word first, so the first word on the line wins. The mode lines
// ("Scanning for brantels", "Debug mode") are appended to *out in the order
// the words are taken. Returns 0, or -1 with a one-line reason in *err for a
// word that cannot be used (an empty interface name or one over 15
// characters, a malformed address); the caller then exits with status 2.
// An empty name or a malformed address that loses (another word of its kind
// stands before it) is not refused: it changes nothing, and
// config_word_warnings names it.
// With cfg->console_option set every console word loses.
int config_apply_words(ClientConfig *cfg, int count, char *const *words,
                       std::string *out, std::string *err);

// The kind of a positional word, by its shape alone.
enum ConfigWordKind { WORD_SCAN, WORD_DEBUG, WORD_CONSOLE, WORD_DEV, WORD_DESTMAC };
ConfigWordKind config_word_kind(const char *word);

// Most warnings config_word_warnings writes; the rest are counted in one
// more line.
constexpr int CONFIG_WARNINGS_MAX = 8;

// After config_apply_words succeeded on the same words, giving cfg: one
// warning line (with its line break) appended to *warnings for each word
// that lost to the first of its kind (a console number, an interface name,
// a destination address: `brantel: "nosuch" ignored: the interface is
// eth1`), and for a word of three or more decimal digits, which is an
// interface name by its shape though most likely meant as a console.
// Returns the number of words warned about.
int config_word_warnings(const ClientConfig *cfg, int count, char *const *words,
                         std::string *warnings);

// Reads the value of -c: a console number, decimal 0 to 255, digits only.
// Returns 0 with it in *console, or -1 (leaving *console alone).
int config_parse_console(const char *text, int *console);

// Reads a DESTMAC word into mac: up to six colon-separated groups of
// hexadecimal digits, each kept to its low 8 bits; bytes past the last group
// keep their values. Returns 0, or -1 when one of the first six groups is
// empty or holds anything but hexadecimal digits (a blank, a sign, a 0x
// prefix); mac may be partly written then.
int config_parse_mac(const char *word, uint8_t mac[6]);

// Longest wait that -w accepts, in seconds: a day.
constexpr int64_t CONFIG_WAIT_MAX_SECONDS = 86400;

// Reads the value of -w: seconds as a plain decimal number, digits with an
// optional fraction ("2", "0.5", ".25", "3."), above 0 and at most
// CONFIG_WAIT_MAX_SECONDS. Stores it in *ms, rounded up to a whole
// millisecond, and returns 0; returns -1 for anything else (signs, white
// space, exponents, "inf", "nan", hexadecimal, units), leaving *ms alone.
int config_parse_wait(const char *text, int64_t *ms);

// Milliseconds as seconds for messages: "2", "0.5", "1.25".
std::string config_format_seconds(int64_t ms);

// The one-line reason for a value of -w that config_parse_wait refused,
// naming the option and showing the value.
std::string config_wait_error(const char *text);
