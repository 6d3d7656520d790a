// Option lookup directly in a process's argument vector.
//
// The vector is an array of writable NUL-terminated strings ended by a null
// pointer; entry 0 is the program name and is never examined. Lookups consume
// what they recognise (replacing whole words by OPT_CONSUMED, taking letters
// out of short-option bundles, removing words), and opt_finish compacts the
// vector to the program name and the positional words. The module keeps no
// state, prints nothing and never ends the program: failures are bits ORed
// into the caller's error word (which may be null).
#pragma once

// Every consumed entry points at this two-byte string (0x01 0x02). An entry
// whose text equals it counts as consumed, whatever its address.
extern const char OPT_CONSUMED[];

enum {
  OPT_ERR_BADCALL = 1,   // option found, but a negative count or no value list
  OPT_ERR_NOVALUE = 2,   // the vector ended before all values were taken
  OPT_ERR_TAKEN = 4,     // a word wanted as a value was already consumed
  OPT_ERR_LEFTOVER = 8,  // opt_finish met an option word no lookup consumed
};

// Looks up one option by letter (0 for none) and/or long name without "--"
// (null for none), taking `count` values. The short search comes first; both
// end at the first "--". Returns 1 when the option was found and all values
// taken, else 0.
//
// `values` needs room for count + 1 pointers and may be null when count is
// 0. On result 1 it holds fresh heap copies (free each) followed by a null
// entry; on result 0 it holds nothing of the caller's (with count >= 0,
// values[0] is null).
// Found with a negative count, or with values wanted and no list: sets
// OPT_ERR_BADCALL and changes nothing. Values missing or already consumed:
// sets OPT_ERR_NOVALUE or OPT_ERR_TAKEN, copies nothing, and consumes the
// option all the same. A copy that runs out of memory gives 0, sets no bit
// and leaves the vector as it was. A null or empty `argv` gives 0.
int opt_lookup(char **argv, int letter, const char *name, int count,
               char **values, int *err);

// opt_lookup with at most one value: with `value` non-null exactly one value
// is taken and stored there on result 1 (the caller frees it); with null,
// none. `*value` is written only on result 1.
int opt_get(char **argv, int letter, const char *name, char **value, int *err);

// opt_get with one value, converted as atoi converts it (text that is no
// number gives 0) and stored in `*value` on result 1. `value` may be null:
// the option and its value are consumed all the same and the number dropped.
int opt_get_int(char **argv, int letter, const char *name, int *value, int *err);

// Ends the lookups: removes consumed entries up to the first "--" and then
// that "--", sets OPT_ERR_LEFTOVER for each option word left before the
// first "-" or "--", and returns the new number of entries (program name
// included; 0 for a null or empty `argv`). No lookup may follow it.
int opt_finish(char **argv, int *err);

// Internal operations, exposed for tests.
// Removes entries first..last (last clipped to the final entry), moving the
// later ones down and nulling the freed slots. Does nothing when first is
// below 1, beyond the final entry, or above last.
void opt_remove(char **argv, int first, int last);
// Takes the first `letter` out of the short-option word at `index`, removing
// the word when only its '-' is left. Does nothing when the letter is 0 or
// absent, the index is out of range, or the word is no short-option word.
void opt_drop_letter(char **argv, int letter, int index);
// Removes one leading backslash from `value`, in place; null is allowed.
void opt_unescape(char *value);
