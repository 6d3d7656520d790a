// The argument scanner on random vectors and random sequences of lookups,
// followed by opt_finish. After every call the vector must still be a
// null-terminated vector of the original words (in their order, none
// lengthened) and consumed markers, entry 0 untouched, and every value handed
// out a fresh heap copy.
#include "fuzz/fuzz_input.h"
#include "optscan/optscan.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t MAX_WORDS = 200;
constexpr int MAX_CALLS = 16;
// The null entry leaves a lookup with its letter alone; "he" is a prefix of "help", and "a=b"
// holds an equals sign itself.
const char *const NAMES[] = {nullptr, "help", "out", "x", "", "o", "a=b", "he"};

// The scanner changes slots only; words keeps the pointers for comparing and freeing, with lengths
// matching it index by index.
struct Vector {
  std::vector<char *> slots;  // the vector itself: words, then null entries
  std::vector<char *> words;  // every word as first given, entry 0 included
  std::vector<size_t> lengths;
};

// Compares addresses, not text, so two equal words stay distinct. Entry 0 is left out: finding it
// further on counts as a failure.
bool is_original(const Vector &v, const char *p, size_t *index) {
  for (size_t k = 1; k < v.words.size(); k++)
    if (v.words[k] == p) {
      *index = k;
      return true;
    }
  return false;
}

// Index of the terminating null.
size_t check_vector(const Vector &v, size_t previous_length) {
  FUZZ_CHECK(v.slots[0] == v.words[0]);
  FUZZ_CHECK(strcmp(v.slots[0], "prog") == 0);
  size_t length = 0;
  while (length < v.slots.size() && v.slots[length] != nullptr) length++;
  FUZZ_CHECK(length < v.slots.size());
  FUZZ_CHECK(length <= previous_length);
  // Entries behind the terminator must be null too, so a removal may leave no stale pointer there.
  for (size_t k = length; k < v.slots.size(); k++) FUZZ_CHECK(v.slots[k] == nullptr);
  size_t last_original = 0;
  for (size_t k = 1; k < length; k++) {
    if (v.slots[k] == OPT_CONSUMED) continue;
    size_t index = 0;
    FUZZ_CHECK(is_original(v, v.slots[k], &index));
    // With words prog, a, b, c, the slots prog, a, c give indexes 1 and 3 and pass; prog, c, a
    // gives 3 and then 1 and fails.
    FUZZ_CHECK(index > last_original);  // never reordered nor duplicated
    last_original = index;
  }
  // Removed words are measured too: they stay allocated until the end of the run.
  for (size_t k = 0; k < v.words.size(); k++)
    FUZZ_CHECK(strlen(v.words[k]) <= v.lengths[k]);
  return length;
}

// Must run before any value is freed: distinct addresses show that each can be freed once without
// touching a word.
void check_fresh(const Vector &v, char *const *values, size_t n) {
  for (size_t i = 0; i < n; i++) {
    FUZZ_CHECK(values[i] != nullptr);
    FUZZ_CHECK(values[i] != OPT_CONSUMED);
    for (char *w : v.words) FUZZ_CHECK(values[i] != w);
    for (size_t j = 0; j < i; j++) FUZZ_CHECK(values[i] != values[j]);
  }
}

char *copy_word(const uint8_t *bytes, size_t n) {
  // Exactly n + 1 bytes, so that lengthening a word runs off its block.
  char *w = static_cast<char *>(malloc(n + 1));
  FUZZ_CHECK(w != nullptr);
  memcpy(w, bytes, n);
  w[n] = '\0';
  return w;
}

void add_word(Vector *v, const uint8_t *bytes, size_t n) {
  v->words.push_back(copy_word(bytes, n));
  v->lengths.push_back(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = fuzz_input(data, size);
  const int calls = fuzz_u8(&in) % (MAX_CALLS + 1);
  uint8_t script[MAX_CALLS][4];
  for (int c = 0; c < calls; c++)
    for (int b = 0; b < 4; b++) script[c][b] = fuzz_u8(&in);

  Vector v;
  add_word(&v, reinterpret_cast<const uint8_t *>("prog"), 4);
  size_t start = 0;
  size_t got = 0;
  const uint8_t *rest = fuzz_bytes(&in, in.left, &got);
  // Zero bytes separate words, and the pass at i == got closes the last one without reading
  // rest[got]. The bytes a, 0, 0, b give "a", "" and "b"; a final zero adds no empty word.
  for (size_t i = 0; i <= got && v.words.size() <= MAX_WORDS; i++) {
    if (i == got || rest[i] == 0) {
      if (i > start || i < got) add_word(&v, rest + start, i - start);
      start = i + 1;
    }
  }
  v.slots = v.words;
  v.slots.push_back(nullptr);  // no spare room: overruns hit the block's end
  char **argv = v.slots.data();

  int err = 0;
  size_t length = check_vector(v, v.slots.size() - 1);
  for (int c = 0; c < calls; c++) {
    const uint8_t kind = script[c][0] % 6;
    const int letter = script[c][1];
    const uint8_t count_byte = script[c][2];
    const char *name = NAMES[script[c][3] % (sizeof NAMES / sizeof NAMES[0])];
    switch (kind) {
      case 0: {
        // Runs from -1 to 3: byte 0 gives -1, byte 9 gives 3. Byte 128 gives 2 with no list, a
        // call that must not report success.
        const int count = count_byte % 5 - 1;
        const bool no_list = (count_byte & 0x80) != 0;
        // One slot more than count, for the null that must end a successful list.
        std::vector<char *> values(static_cast<size_t>(count < 0 ? 1 : count + 1),
                                   const_cast<char *>("unset"));
        int r = opt_lookup(argv, letter, name, count, no_list ? nullptr : values.data(), &err);
        FUZZ_CHECK(r == 0 || r == 1);
        if (r == 1) {
          FUZZ_CHECK(count >= 0);
          FUZZ_CHECK(count == 0 || !no_list);
          if (!no_list) {
            const size_t n = static_cast<size_t>(count);
            check_fresh(v, values.data(), n);
            FUZZ_CHECK(values[n] == nullptr);
            for (size_t i = 0; i < n; i++) free(values[i]);
          }
        }
        break;
      }
      case 1: {
        int r = opt_get(argv, letter, name, nullptr, &err);
        FUZZ_CHECK(r == 0 || r == 1);
        break;
      }
      case 2: {
        char *value = const_cast<char *>("unset");
        char *const unset = value;
        // Odd count bytes pass no error pointer, so the scanner must cope without one.
        int r = opt_get(argv, letter, name, &value, (count_byte & 1) ? nullptr : &err);
        FUZZ_CHECK(r == 0 || r == 1);
        if (r == 1) {
          check_fresh(v, &value, 1);
          free(value);
        } else {
          // A lookup that finds nothing must leave the caller's pointer as it was.
          FUZZ_CHECK(value == unset);
        }
        break;
      }
      case 3: {
        int number = 0x5a5a;
        int r = opt_get_int(argv, letter, name, &number, &err);
        FUZZ_CHECK(r == 1 || number == 0x5a5a);
        break;
      }
      case 4:
        // Positions start at 1 and reach two past the terminating null: with length 3 and byte 9
        // this is 1 + 9 % 5 = 5. Length is at least 1, so the divisor is never zero.
        opt_remove(argv, 1 + count_byte % static_cast<int>(length + 2),
                   1 + count_byte % static_cast<int>(length + 2));
        break;
      case 5:
        opt_drop_letter(argv, letter, 1 + count_byte % static_cast<int>(length + 2));
        break;
    }
    // Error bits pile up over the calls, as err is never reset. The leftover bit may appear only
    // after opt_finish.
    FUZZ_CHECK((err & ~(OPT_ERR_BADCALL | OPT_ERR_NOVALUE | OPT_ERR_TAKEN)) == 0);
    length = check_vector(v, length);
  }

  // The words in front of the first "-" or "--" that were not consumed must
  // open the vector after opt_finish, in the same order.
  int dashes_before = 0;
  // Gathered before opt_finish, which changes the vector these words are read from.
  std::vector<char *> kept;
  bool in_front = true;
  for (size_t k = 1; k < length; k++) {
    const bool dash = strcmp(argv[k], "-") == 0 || strcmp(argv[k], "--") == 0;
    dashes_before += strcmp(argv[k], "--") == 0;
    if (dash) in_front = false;
    // The marker is matched by text here, so an input word that reads the same is left out of kept
    // as well.
    if (in_front && strcmp(argv[k], OPT_CONSUMED) != 0) kept.push_back(argv[k]);
  }
  const int result = opt_finish(argv, &err);
  const size_t after = check_vector(v, length);
  // The count includes entry 0, so a vector with no words left gives 1.
  FUZZ_CHECK(result >= 1 && static_cast<size_t>(result) == after);
  FUZZ_CHECK((err & ~(OPT_ERR_BADCALL | OPT_ERR_NOVALUE | OPT_ERR_TAKEN | OPT_ERR_LEFTOVER)) == 0);
  int dashes_after = 0;
  for (size_t k = 1; k < after; k++) dashes_after += strcmp(argv[k], "--") == 0;
  // Exactly one "--" goes, if there was one: two before leave one after.
  FUZZ_CHECK(dashes_after == (dashes_before > 0 ? dashes_before - 1 : 0));
  // Keeps argv[k + 1] below in front of the terminating null.
  FUZZ_CHECK(kept.size() < after);
  for (size_t k = 0; k < kept.size(); k++) {
    FUZZ_CHECK(argv[k + 1] == kept[k]);
    // A lone "-" or "--" never gets into kept, so a leading dash here means an option nobody
    // looked up.
    if (kept[k][0] == '-') FUZZ_CHECK((err & OPT_ERR_LEFTOVER) != 0);  // a leftover option
  }

  // Frees through words, not slots: slots may have lost some words and may hold markers that did
  // not come from malloc.
  for (char *w : v.words) free(w);
  return 0;
}
