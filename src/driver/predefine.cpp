// Predefined symbols: the names that exist before any input is read.

#include "driver/driver.h"
#include "input/input.h"

#include <cstring>
#include <cstdio>
#include <ctime>

// Target-specific names, each defined as 1. Ended by a null entry.
static const char *const preset_names[] = {"unix", nullptr};

// Names whose text is computed at each use, in the order they are defined.
struct SpecialName {
  const char *name;
  int16_t kind;  // SPECIAL_LINE or SPECIAL_FILE
};
static const SpecialName special_names[] = {{"__LINE__", SPECIAL_LINE}, {"__FILE__", SPECIAL_FILE}};

static const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes the 24 characters "Www Mmm dd hh:mm:ss yyyy" of the local time,
// and a terminator, into out (25 bytes).
static void format_date(char *out) {
  time_t now = time(nullptr);
  struct tm *t = localtime(&now);
  if (!t) {
    memcpy(out, "??? ??? ?? ??:??:?? ????", 25);
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "%.3s %.3s%3d %02d:%02d:%02d %04d", weekdays[t->tm_wday % 7], months[t->tm_mon % 12],
           t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, t->tm_year + 1900);
  memcpy(out, text, 24);
  out[24] = '\0';
}

void predefine_symbols() {
  if (no_predefine_count == 0) {
    for (const char *const *p = preset_names; *p; ++p) {
      if (!**p) continue;
      define_object_like(*p, "1");
    }
  }
  if (no_predefine_count < 2) {
    for (const SpecialName &special : special_names)
      define_symbol(special.name, SYMBOL_INSERT)->param_count = special.kind;
    char date[27];
    date[0] = '"';
    format_date(date + 1);
    date[25] = '"';
    date[26] = '\0';
    define_object_like("__DATE__", date);
  }
}
