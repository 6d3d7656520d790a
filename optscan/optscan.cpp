#include "optscan/optscan.h"

#include <cstdlib>
#include <cstring>

const char OPT_CONSUMED[] = "\x01\x02";

namespace {

bool is_consumed(const char *word) { return std::strcmp(word, OPT_CONSUMED) == 0; }

bool is_end_of_options(const char *word) { return std::strcmp(word, "--") == 0; }

bool is_lone_dash(const char *word) { return std::strcmp(word, "-") == 0; }

bool is_short_word(const char *word) {
  return word[0] == '-' && word[1] != '\0' && word[1] != '-';
}

bool is_long_word(const char *word) {
  return word[0] == '-' && word[1] == '-' && word[2] != '\0';
}

// A vector whose entry 0 is already null is handled as one without words.
bool has_program_name(char **argv) { return argv != nullptr && argv[0] != nullptr; }

int vector_length(char **argv) {
  if (!has_program_name(argv)) return 0;
  int n = 1;
  while (argv[n] != nullptr) ++n;
  return n;
}

void report(int *err, int bit) {
  if (err != nullptr) *err |= bit;
}

// The letter as the character stored in the words; 0 when it cannot occur in
// a string.
char letter_char(int letter) { return static_cast<char>(letter); }

// Where the option was found: `index` 0 when nowhere, `pos` the letter's
// offset in a short-option word, or 0 for a long-option word.
struct Match {
  int index;
  int pos;
};

Match find_short(char **argv, char c) {
  for (int i = 1; argv[i] != nullptr && !is_end_of_options(argv[i]); ++i) {
    if (!is_short_word(argv[i])) continue;
    const char *hit = std::strchr(argv[i] + 1, c);
    if (hit != nullptr) return {i, static_cast<int>(hit - argv[i])};
  }
  return {0, 0};
}

Match find_long(char **argv, const char *name) {
  const size_t len = std::strlen(name);
  for (int i = 1; argv[i] != nullptr && !is_end_of_options(argv[i]); ++i) {
    if (!is_long_word(argv[i])) continue;
    const char *rest = argv[i] + 2;
    if (std::strncmp(rest, name, len) == 0 && (rest[len] == '\0' || rest[len] == '='))
      return {i, 0};
  }
  return {0, 0};
}

Match find_option(char **argv, int letter, const char *name) {
  const char c = letter_char(letter);
  if (c != '\0') {
    Match m = find_short(argv, c);
    if (m.index != 0) return m;
  }
  if (name == nullptr) return {0, 0};
  return find_long(argv, name);
}

void free_values(char **values, int n) {
  for (int k = 0; k < n; ++k) std::free(values[k]);
  values[0] = nullptr;
}

// Copies the value glued to the option word (when there is one) and the
// `from_words` words after the option word into `values`, unescaped. All or
// nothing: on a failed copy the copies made so far are freed and false is
// returned.
bool copy_values(char **argv, int index, const char *glued, int from_words, char **values) {
  int n = 0;
  if (glued != nullptr) {
    values[n] = strdup(glued);
    if (values[n] == nullptr) {
      free_values(values, n);
      return false;
    }
    opt_unescape(values[n++]);
  }
  for (int k = 1; k <= from_words; ++k) {
    values[n] = strdup(argv[index + k]);
    if (values[n] == nullptr) {
      free_values(values, n);
      return false;
    }
    opt_unescape(values[n++]);
  }
  values[n] = nullptr;
  return true;
}

// What a found option takes: the value glued to its word, and how many of the
// words after it serve as values. `failure` is OPT_ERR_NOVALUE or
// OPT_ERR_TAKEN when the wanted words are not all there; `from_words` then
// counts only those that are.
struct Take {
  const char *glued_value;  // inside the option word; null when none
  int from_words;
  int failure;
};

// The value glued to the option word: the rest of a short-option word after
// the letter, or what follows the first '=' of a long-option word.
const char *glued_value_of(const char *word, Match m) {
  if (m.pos > 0) return word[m.pos + 1] != '\0' ? word + m.pos + 1 : nullptr;
  const char *eq = std::strchr(word + 2, '=');
  return eq != nullptr ? eq + 1 : nullptr;
}

// Decides what a lookup of `count` values (count >= 0) takes, without
// changing anything.
Take plan_take(char **argv, Match m, int count) {
  Take t{nullptr, 0, 0};
  if (count > 0) t.glued_value = glued_value_of(argv[m.index], m);
  const int wanted = count - (t.glued_value != nullptr ? 1 : 0);
  while (t.from_words < wanted) {
    const char *next = argv[m.index + 1 + t.from_words];
    if (next == nullptr) {
      t.failure = OPT_ERR_NOVALUE;
      break;
    }
    if (is_consumed(next)) {
      t.failure = OPT_ERR_TAKEN;
      break;
    }
    ++t.from_words;
  }
  return t;
}

// Edits the vector as planned: the value words become consumed entries; a
// short option loses its letter (with a glued value, the word is cut before
// the letter); a long-option word becomes a consumed entry, or leaves the
// vector when its values were not all there.
void apply_take(char **argv, int letter, Match m, const Take &t) {
  for (int k = 1; k <= t.from_words; ++k) argv[m.index + k] = const_cast<char *>(OPT_CONSUMED);
  char *word = argv[m.index];
  if (m.pos > 0 && t.glued_value != nullptr) {
    word[m.pos] = '\0';
    if (is_lone_dash(word)) opt_remove(argv, m.index, m.index);
  } else if (m.pos > 0) {
    opt_drop_letter(argv, letter, m.index);
  } else if (t.failure != 0) {
    opt_remove(argv, m.index, m.index);
  } else {
    argv[m.index] = const_cast<char *>(OPT_CONSUMED);
  }
}

}  // namespace

void opt_remove(char **argv, int first, int last) {
  const int n = vector_length(argv);
  // Entry 0 always stays: the vector must keep its program name.
  if (first < 1 || first >= n || last < first) return;
  if (last > n - 1) last = n - 1;
  const int gone = last - first + 1;
  for (int i = first; i + gone <= n; ++i) argv[i] = argv[i + gone];
  for (int i = n - gone + 1; i <= n; ++i) argv[i] = nullptr;
}

void opt_drop_letter(char **argv, int letter, int index) {
  const char c = letter_char(letter);
  if (c == '\0' || index < 1 || index >= vector_length(argv)) return;
  char *word = argv[index];
  if (!is_short_word(word)) return;
  char *hit = std::strchr(word + 1, c);
  if (hit == nullptr) return;
  std::memmove(hit, hit + 1, std::strlen(hit + 1) + 1);
  if (is_lone_dash(word)) opt_remove(argv, index, index);
}

void opt_unescape(char *value) {
  if (value != nullptr && value[0] == '\\')
    std::memmove(value, value + 1, std::strlen(value + 1) + 1);
}

// The lookup checks every word it wants before it copies or edits anything,
// so that running out of memory while copying leaves the vector as it was:
// such a lookup gives 0 and sets no bit. A lookup failing with
// OPT_ERR_NOVALUE or OPT_ERR_TAKEN never makes copies at all.
int opt_lookup(char **argv, int letter, const char *name, int count, char **values,
               int *err) {
  if (values != nullptr && count >= 0) values[0] = nullptr;
  if (!has_program_name(argv)) return 0;
  const Match m = find_option(argv, letter, name);
  if (m.index == 0) return 0;
  if (count < 0 || (count > 0 && values == nullptr)) {
    report(err, OPT_ERR_BADCALL);
    return 0;
  }
  const Take t = plan_take(argv, m, count);
  if (t.failure == 0 && count > 0 &&
      !copy_values(argv, m.index, t.glued_value, t.from_words, values))
    return 0;
  apply_take(argv, letter, m, t);
  if (t.failure != 0) {
    report(err, t.failure);
    return 0;
  }
  return 1;
}

int opt_get(char **argv, int letter, const char *name, char **value, int *err) {
  if (value == nullptr) return opt_lookup(argv, letter, name, 0, nullptr, err);
  char *values[2] = {nullptr, nullptr};
  if (opt_lookup(argv, letter, name, 1, values, err) == 0) return 0;
  *value = values[0];
  return 1;
}

int opt_get_int(char **argv, int letter, const char *name, int *value, int *err) {
  char *text = nullptr;
  if (opt_get(argv, letter, name, &text, err) == 0) return 0;
  // What glibc's atoi does, without atoi's undefined behaviour on overflow.
  const long number = std::strtol(text, nullptr, 10);
  std::free(text);
  if (value != nullptr) *value = static_cast<int>(number);
  return 1;
}

// Consumed entries are removed up to the first "--", also past a lone "-";
// leftover options are reported only before the first "-" or "--".
int opt_finish(char **argv, int *err) {
  if (!has_program_name(argv)) return 0;
  bool checking = true;
  int i = 1;
  while (argv[i] != nullptr && !is_end_of_options(argv[i])) {
    const char *word = argv[i];
    if (is_consumed(word)) {
      opt_remove(argv, i, i);
      continue;
    }
    if (is_lone_dash(word))
      checking = false;
    else if (checking && word[0] == '-')
      report(err, OPT_ERR_LEFTOVER);
    ++i;
  }
  if (argv[i] != nullptr) opt_remove(argv, i, i);
  return vector_length(argv);
}
