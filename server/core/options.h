// The server's command line:
// brantel-server [-v] [-q] [-i SECONDS] [-a MAC ...] [-l DIR [-T]] [-d N]
//   [-j N] [-f FILE] {-c N[,keep][,name=NAME]:COMMAND | -s N:DEVICE[,SETTINGS]} ... DEV
#pragma once

#include "server/core/config.h"

#include <string>

#define SERVER_USAGE \
  "brantel-server [-v] [-q] [-i SECONDS] [-a MAC ...] [-l DIR [-T]] [-d N] [-j N] [-f FILE] " \
  "{-c N[,keep][,name=NAME]:COMMAND | -s N:DEVICE[,SETTINGS]} ... DEV"

constexpr int SERVER_CONSOLE_MAX = 255;
// An owner that has sent nothing for this long may be replaced by another
// station (-i; 0 never).
constexpr int SERVER_DEFAULT_IDLE_S = 600;
constexpr int SERVER_IDLE_MAX_S = 1000000;
// The directory console's number: two digits at most, so that every
// client can ask for it.
constexpr int SERVER_DIRECTORY_MAX = 99;
// Workers (-j): one to this many.
constexpr int SERVER_WORKERS_MAX = 256;
// A console's name: 1 to this many letters, digits, '.', '_' and '-'.
constexpr size_t SERVER_NAME_MAX = 32;

enum ServerOptResult {
  SERVER_OPT_RUN,    // cfg is complete
  SERVER_OPT_HELP,   // -h or --help: print the usage, status 0
  SERVER_OPT_VERSION,  // -V or --version: print the version, status 0
  SERVER_OPT_ERROR,  // *err holds a one-line reason: status 2
};

// Reads argv (edited in place by the argument scanner) into cfg. The help
// and version options win over every error in the other words. With -f
// the interface and the consoles may be left to the file: the caller reads
// it, merges the two (server_config_merge) and checks the whole.
ServerOptResult server_parse_options(char **argv, ServerConfig *cfg,
                                     std::string *err);

// Whether `name` may name a console: 1 to SERVER_NAME_MAX letters, digits,
// '.', '_' and '-', beginning with a letter or a digit, at least one
// letter. If not, *why says what is wrong.
bool server_name_check(const std::string &name, std::string *why);

// One setting word of a console, whatever its kind and wherever it is
// given (-c N,WORD:..., -s N:DEVICE,...,WORD, a console line of the file):
// keep, name=NAME, and the sharing settings watch=WHO, join=WHO, take=WHO,
// guests=N (server/core/share.h). Returns 1 when it was one and is now in option, 0 when
// the word is no console setting (the caller tries its own), -1 with *why
// when it is one but wrong. option->kind must be set first.
int server_console_setting(const std::string &word, ServerConsoleOption *option,
                           std::string *why);

// A console number, 0 to SERVER_CONSOLE_MAX, at the start of text; *end
// is set after it. -1 when there is none.
int server_parse_console_number(const char *text, const char **end);

// Reads "N[,SETTING...]:COMMAND" into option (server_console_setting for
// the settings). Returns 0, or -1: *why then holds the reason when a
// setting was wrong, and is empty when the shape itself was (N not a
// number from 0 to SERVER_CONSOLE_MAX, a word no setting, no command).
int server_parse_console_option(const char *text, ServerConsoleOption *option,
                                std::string *why);

// Reads a whole decimal number from 0 to max; -1 for anything else.
int server_parse_count(const char *text, int max);

// Reads a station address written as six groups of one or two hexadecimal
// digits separated by colons. Returns 0, or -1 for anything else.
int server_parse_mac(const char *text, uint8_t mac[6]);

// The values that a command-line option and its configuration-file line
// share, each read and refused in one place: 0, or -1 with a one-line
// reason in *why naming the value.
int server_parse_station(const std::string &text, ServerMac *mac, std::string *why);  // -a, allow
int server_parse_idle(const std::string &text, int *seconds, std::string *why);       // -i, idle
int server_parse_directory(const std::string &text, int *number, std::string *why);   // -d, directory
int server_parse_workers(const std::string &text, int *count, std::string *why);      // -j, workers

// Reads "N:DEVICE[,SETTINGS]" into option (kind SERVER_CONSOLE_SERIAL).
// Returns 0, or -1 with a one-line reason in *err.
int server_parse_serial_option(const char *text, ServerConsoleOption *option,
                               std::string *err);

// Reads "DEVICE[,SETTINGS]" into option, whose number and kind are set:
// the console's own settings among them (name=) go to the console, the
// rest to the line (serial_parse_device). Returns 0, or -1 with *err.
int server_parse_serial_text(const char *text, ServerConsoleOption *option,
                             std::string *err);

// Adds the console to cfg unless its number, its device or its name is
// offered already, or its number is the directory's. Returns 0, or -1 with
// *why.
int server_config_add_console(const ServerConsoleOption &option, ServerConfig *cfg,
                              std::string *why);
