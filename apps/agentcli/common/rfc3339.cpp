/*
 * Turns RFC 3339 text into seconds since 1970 and back by integer arithmetic, without the system's
 * calendar or time zone data. Parsing walks the text once with a Cursor, checks the date and time
 * ranges after the syntax, then subtracts the zone offset to get the UTC instant. Formatting adds
 * an offset, splits the sum into day and second of day, and leaves the nanoseconds out. The two
 * day-count functions are inverses and share a year that begins in March.
 */
#include "rfc3339.h"

#include <cstdio>
#include <stdexcept>

namespace agentcli {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts January and February in the year before, so the leap day comes
  // last. 1970-01-01 becomes year 1969: era 4, year of era 369, day 306, and 584388 + 135080 -
  // 719468 gives 0.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe in 0..399; January of year 0 arrives here
  // as -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes daysFromCivil: -1 gives era 4, day of era 135079, year of era 369, day 305 and month
// index 9 (December), hence 1969-12-31.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

class Cursor {
 public:
  Cursor(std::string_view text) : text_(text) {}

  int digits(size_t count, const char* what) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') fail(std::string("bad ") + what);
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }
  void expect(char c, const char* what) {
    if (pos_ >= text_.size() || text_[pos_] != c) fail(std::string("expected ") + what);
    ++pos_;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool atDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Gives '\0' at the end of the text without moving, which parseRfc3339 then reports as a missing
  // zone.
  char next() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
  bool done() const { return pos_ == text_.size(); }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("cannot parse \"" + std::string(text_) + "\" as RFC 3339 time: " + what);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string format(const Timestamp& t, int offsetMinutes) {
  std::int64_t local = t.unixSeconds + std::int64_t{offsetMinutes} * 60;
  // Rounds down, so that times before 1970 keep a second of day in 0..86399: -1 gives day -1 and
  // second 86399, shown as 23:59:59.
  std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  std::int64_t secondOfDay = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60));
  std::string out = buffer;
  if (offsetMinutes == 0) {
    out += 'Z';
  } else {
    int a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
    out += buffer;
  }
  return out;
}

}  // namespace

Timestamp parseRfc3339(std::string_view text) {
  Cursor c(text);
  int year = c.digits(4, "year");
  c.expect('-', "\"-\" after the year");
  int month = c.digits(2, "month");
  c.expect('-', "\"-\" after the month");
  int day = c.digits(2, "day");
  c.expect('T', "\"T\" after the date");
  int hour = c.digits(2, "hour");
  c.expect(':', "\":\" after the hour");
  int minute = c.digits(2, "minute");
  c.expect(':', "\":\" after the minute");
  int second = c.digits(2, "second");
  std::int32_t nanos = 0;
  if (c.take('.') || c.take(',')) {
    if (!c.atDigit()) c.fail("bad fraction of a second");
    // The first digit counts hundreds of millions: ".25" adds 200000000 and 50000000. From the
    // tenth digit on the scale is 0.
    int scale = 100000000;
    while (c.atDigit()) {
      int digit = c.next() - '0';
      nanos += digit * scale;
      scale /= 10;  // digits beyond nanoseconds are dropped
    }
  }
  int offset = 0;
  char zone = c.next();
  if (zone == 'Z') {
    offset = 0;
  } else if (zone == '+' || zone == '-') {
    int oh = c.digits(2, "zone hour");
    c.expect(':', "\":\" in the zone");
    int om = c.digits(2, "zone minute");
    if (oh > 23 || om > 59) c.fail("zone offset out of range");
    offset = (oh * 60 + om) * (zone == '-' ? -1 : 1);
  } else {
    c.fail("missing zone");
  }
  if (!c.done()) c.fail("extra text after the time");
  // Has to precede the day check, since daysInMonth indexes its table with month - 1.
  if (month < 1 || month > 12) c.fail("month out of range");
  if (day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) c.fail("day out of range");
  if (hour > 23) c.fail("hour out of range");
  if (minute > 59) c.fail("minute out of range");
  if (second > 59) c.fail("second out of range");

  Timestamp t;
  // The fields are local time, so the offset is taken away: 05:06:07+02:00 has offset 120 and is
  // stored as 03:06:07 UTC.
  t.unixSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second - std::int64_t{offset} * 60;
  t.nanos = nanos;
  t.offsetMinutes = offset;
  return t;
}

std::string formatRfc3339(const Timestamp& t) { return format(t, t.offsetMinutes); }

std::string formatRfc3339Utc(const Timestamp& t) { return format(t, 0); }

}  // namespace agentcli
