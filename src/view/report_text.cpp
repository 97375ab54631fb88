/*
 * Turns the report's values into pieces of text for the page. Names and error lines pass through
 * shown() or shown_line() first, are cut next if they must fit, and become entities last, so that
 * a cut never splits an entity or counts one as several characters. The put_ functions append to
 * the caller's string, and html(), fixed() and seconds() wrap them for use inside an expression.
 */
#include "view/report_text.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "common/shown.h"
const outcome_look& outcome_of(try_outcome outcome) {
  for (const outcome_look& o : OUTCOMES) {
    if (o.outcome == outcome)
      return o;
  }
  // An outcome missing from the table gets the last entry's look, so the reference returned is
  // valid for any value.
  return OUTCOMES[OUTCOME_COUNT - 1];
}

size_t outcome_index(try_outcome outcome) {
  // The subtraction needs a reference into this very array. OUTCOMES is a header constant of which
  // each source file has its own copy, so outcome_of() has to stay in the same file.
  return static_cast<size_t>(&outcome_of(outcome) - OUTCOMES);
}

void put_html(std::string* out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&#39;";
        break;
      default:
        *out += c;
    }
  }
}

std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  put_html(&out, text);
  return out;
}

void put_name(std::string* out, std::string_view name) {
  put_html(out, shown(name));
}

std::string name_html(std::string_view name) {
  return html(shown(name));
}

std::string cut_shown(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
      continue;
    // True at the first byte of the character after the last allowed one: "abcd" cut to 3 stops at
    // the d and gives "abc" and the ellipsis, while "abc" comes back whole.
    if (count++ == chars)
      return html(text.substr(0, i)) + "\xe2\x80\xa6";
  }
  return html(text);
}

std::string cut_name(const std::string& name, size_t chars) {
  return cut_shown(shown(name), chars);
}

std::string name_end(const std::string& name, double room) {
  const std::string text = shown(name);
  // The piece of text before `end`: a character, or one of shown()'s escapes.
  auto units_before = [&text](size_t end, size_t* start) {
    if (end >= 4 && text[end - 4] == '\\' && text[end - 3] == 'x') {
      *start = end - 4;
      return 4.0;
    }
    size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
      --at;
    *start = at;
    return end - at >= 3 ? 2.0 : 1.0;
  };
  double total = 0;
  for (size_t end = text.size(), at = 0; end > 0; end = at)
    total += units_before(end, &at);
  if (total <= room)
    return html(text);
  double used = 0;
  size_t from = text.size();
  for (size_t at = 0; from > 0; from = at) {
    const double units = units_before(from, &at);
    // With room for 6, "report.txt" keeps "t.txt": five units and the ellipsis fill it, and the r
    // would make seven.
    if (used + units + 1 > room)  // and the ellipsis
      break;
    used += units;
  }
  if (used < 2)
    return std::string();
  return "\xe2\x80\xa6" + html(text.substr(from));
}

std::string cut_error_line(std::string_view line, size_t chars) {
  return cut_shown(shown_line(line), chars);
}

void put_fixed(std::string* out, double value, int decimals) {
  char text[64];
  const int length = snprintf(text, sizeof text, "%.*f", decimals, value);
  out->append(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string fixed(double value, int decimals) {
  std::string out;
  put_fixed(&out, value, decimals);
  return out;
}

void put_tenths(std::string* out, long tenths) {
  if (tenths < 0) {
    *out += '-';
    // The sign is written apart because -5 / 10 is 0 and would lose it: -5 becomes "-0.5", and 120
    // becomes "12".
    tenths = -tenths;
  }
  *out += std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    *out += '.';
    *out += static_cast<char>('0' + tenths % 10);
  }
}

void put_seconds(std::string* out, double value) {
  put_fixed(out, value, 3);
  *out += " s";
}

std::string seconds(double value) {
  std::string out;
  put_seconds(&out, value);
  return out;
}

std::string time_of_day(double value) {
  // A run past midnight wraps to the new day: 90061 gives 01:01:01.
  const long total = static_cast<long>(std::floor(value)) % 86400;
  char text[64];
  snprintf(text, sizeof text, "%02ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

std::string clock_text(double value) {
  // Hours do not wrap here: 90061 gives 25:01:01.
  const long total = value > 0 ? static_cast<long>(value) : 0;
  char text[64];
  snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

bool has_place(const run_report& report, int place) {
  return place >= 0 && static_cast<size_t>(place) < report.places.size();
}

std::string host_of(const run_report& report, int place) {
  if (!has_place(report, place))
    return "(no place)";
  return name_html(report.places[place].name);
}
