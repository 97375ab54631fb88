// The words of the run report's page, which its timeline, its tables and the
// page itself write with: text made safe for the page, names cut to fit, numbers
// and times as the page gives them, and each outcome's look.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include "view/run_report.h"

struct outcome_look {
  try_outcome outcome;
  const char* word;  // as the page says it
  const char* css;   // its class, which gives it its colour
  const char* colour;
  const char* ink;  // of a name written on its bar
};

// In the legend's order. Colours apart for the common kinds of colour blindness
// as far as seven can be; the light ones take dark names.
constexpr outcome_look OUTCOMES[] = {
    {try_outcome::COMPLETED, "completed", "completed", "#2b9348", "#fff"},
    {try_outcome::FAILED, "failed", "failed", "#d62828", "#fff"},
    {try_outcome::TIMED_OUT, "timed out", "timed-out", "#f77f00", "#222"},
    {try_outcome::REFUSED, "host refused", "refused", "#e9c000", "#222"},
    {try_outcome::LOST, "lost", "lost", "#7b2cbf", "#fff"},
    {try_outcome::STOPPED, "stopped", "stopped", "#6c757d", "#fff"},
    {try_outcome::RUNNING, "running", "running", "#4ea8de", "#222"},
};
constexpr size_t OUTCOME_COUNT = sizeof OUTCOMES / sizeof OUTCOMES[0];

// The look of an outcome, and its place in OUTCOMES.
const outcome_look& outcome_of(try_outcome outcome);
size_t outcome_index(try_outcome outcome);

// Text for the page: the five characters that could end a text or an attribute
// value as entities. The page puts every text in a text node or a quoted value.
void put_html(std::string* out, std::string_view text);
std::string html(std::string_view text);

// A name from the lists as the console shows it, so that a control or bidi
// character cannot make it look like another, then safe in the page: shown()
// leaves only characters that XML allows, so the page stays well-formed XML.
void put_name(std::string* out, std::string_view name);
std::string name_html(std::string_view name);

// At most `chars` characters of TEXT, valid UTF-8 as shown() and shown_line()
// give it, cut between characters, with an ellipsis when cut, then safe in the page.
std::string cut_shown(const std::string& text, size_t chars);

// A name cut so, as names are shown.
std::string cut_name(const std::string& name, size_t chars);

// The end of a name as shown() gives it, in at most `room` units (a character of
// three or four UTF-8 bytes, East Asian ones mostly, takes two), with an ellipsis
// before when cut, never within an escape: an output name's end tells it from
// its neighbours' more often than its folder does. Empty when not even the
// ellipsis and two units fit.
std::string name_end(const std::string& name, double room);

// At most `chars` characters of an error line as the console shows it, cut
// between characters with an ellipsis, then safe in the page.
std::string cut_error_line(std::string_view line, size_t chars);

// A number with `decimals` digits after the point.
void put_fixed(std::string* out, double value, int decimals);
std::string fixed(double value, int decimals);

// A whole number of tenths as a decimal, the ".0" left out: a merged lane's path
// is most of a large page.
void put_tenths(std::string* out, long tenths);

// Seconds as the run log gives them: three decimals.
void put_seconds(std::string* out, double value);
std::string seconds(double value);

// HH:MM:SS of a local time of day in seconds, as the console's times show it.
std::string time_of_day(double value);

// H:MM:SS, for the wall time beside its seconds.
std::string clock_text(double value);

// Whether a try's or a job's place is one of the report's places, and its host
// name safe in the page ("(no place)" when it is none).
bool has_place(const run_report& report, int place);
std::string host_of(const run_report& report, int place);
