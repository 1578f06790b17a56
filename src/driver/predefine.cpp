// Predefined symbols: the names that exist before any input is read.

#include "driver/driver.h"
#include "input/input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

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

// Writes value in decimal at out, at least width characters wide, filled
// on the left with pad (' ' or '0'), as printf's %3d or %02d would write
// it; a zero fill follows the sign. Returns the characters written.
static size_t put_decimal(char *out, int value, size_t width, char pad) {
  char digits[16];
  size_t n = 0;
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do digits[n++] = (char)('0' + magnitude % 10);
  while (magnitude /= 10);
  size_t len = n + (value < 0), fill = len < width ? width - len : 0, at = 0;
  if (pad == ' ') {
    memset(out, ' ', fill);
    at = fill;
  }
  if (value < 0) out[at++] = '-';
  if (pad == '0') {
    memset(out + at, '0', fill);
    at += fill;
  }
  while (n) out[at++] = digits[--n];
  return at;
}

// The moment the run started, which __DATE__ shows, or the moment that
// SOURCE_DATE_EPOCH names; that one is shown in UTC, so that two builds of
// the same tree give the same text wherever and whenever they run.
static time_t start_time;
static bool fixed_date = false;

// The clock whose seconds time() returns. The time is read from it with
// clock_gettime, not with time(): the C library picks its time() for the
// processor through a routine that lies, with the time zone code, in a
// part of the library that a run which never shows the date does not touch
// otherwise, and binding it at start-up costs about 50 KB of resident
// memory on every run (HACKING.md).
#ifdef CLOCK_REALTIME_COARSE
constexpr clockid_t START_CLOCK = CLOCK_REALTIME_COARSE;
#else
constexpr clockid_t START_CLOCK = CLOCK_REALTIME;
#endif

// The current time in seconds, or -1 when the clock cannot be read, as
// time() gives it.
static time_t current_time() {
  struct timespec now;
  return clock_gettime(START_CLOCK, &now) == 0 ? now.tv_sec : (time_t)-1;
}
char *date_text_pending = nullptr;

// The largest value the C compilers take: the last second of the year 9999.
constexpr long long MAX_SOURCE_DATE_EPOCH = 253402300799;

// Reads SOURCE_DATE_EPOCH when it is set: a decimal number of seconds since
// 1970-01-01 00:00:00 UTC, digits only. Anything else ends the run.
static void read_source_date_epoch() {
  const char *value = getenv("SOURCE_DATE_EPOCH");
  if (!value) return;
  long long seconds = 0;
  bool ok = *value != '\0';
  for (const char *p = value; ok && *p; ++p) {
    ok = *p >= '0' && *p <= '9';
    if (ok) seconds = seconds * 10 + (*p - '0');
    ok = ok && seconds <= MAX_SOURCE_DATE_EPOCH && seconds <= (long long)std::numeric_limits<time_t>::max();
  }
  if (!ok) fatal_error("SOURCE_DATE_EPOCH \"%s\" is not a number of seconds from 0 to 253402300799", value);
  start_time = (time_t)seconds;
  fixed_date = true;
}

// Writes the 24 characters "Www Mmm dd hh:mm:ss yyyy" of start_time in
// local time into out. The text is built by hand: a formatted print here
// would cost every run the loading of that code.
static void format_date(char *out) {
  struct tm *t = fixed_date ? gmtime(&start_time) : localtime(&start_time);
  if (!t) {
    memcpy(out, "??? ??? ?? ??:??:?? ????", 24);
    return;
  }
  char text[64];
  memcpy(text, weekdays[t->tm_wday % 7], 3);
  text[3] = ' ';
  memcpy(text + 4, months[t->tm_mon % 12], 3);
  size_t n = 7;
  n += put_decimal(text + n, t->tm_mday, 3, ' ');
  text[n++] = ' ';
  n += put_decimal(text + n, t->tm_hour, 2, '0');
  text[n++] = ':';
  n += put_decimal(text + n, t->tm_min, 2, '0');
  text[n++] = ':';
  n += put_decimal(text + n, t->tm_sec, 2, '0');
  text[n++] = ' ';
  put_decimal(text + n, t->tm_year + 1900, 4, '0');
  memcpy(out, text, 24);
}

void write_pending_date() {
  // Reading the time zone may set errno, which a report may be about to use.
  int saved_errno = errno;
  format_date(date_text_pending + 1);
  date_text_pending = nullptr;
  errno = saved_errno;
}

void predefine_symbols() {
  // A value that cannot be used is reported whether or not the run shows
  // the date: the build that sets it is wrong either way.
  read_source_date_epoch();
  if (options.no_predefine_count == 0) {
    for (const char *const *p = preset_names; *p; ++p) {
      if (!**p) continue;
      define_object_like(*p, "1");
    }
  }
  if (options.no_predefine_count < 2) {
    for (const SpecialName &special : special_names)
      define_symbol(special.name, SYMBOL_INSERT)->param_count = special.kind;
    // The time is taken now, but turned into local time only when the text
    // is first read: most runs never read it, and the time zone costs
    // opening and reading a file. Until then the text holds a stand-in of
    // the same length and kind.
    if (!fixed_date) start_time = current_time();
    date_text_pending = define_object_like("__DATE__", "\"??? ??? ?? ??:??:?? ????\"")->text;
  }
}
