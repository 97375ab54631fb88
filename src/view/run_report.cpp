#include "view/run_report.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "common/shown.h"

namespace {

// The timeline's geometry in pixels. The page is read on a screen: a fixed width,
// and lanes thin enough that 250 places stay a page or two long.
constexpr double LABEL_WIDTH = 190;
constexpr double PLOT_WIDTH = 940;
constexpr double RIGHT_MARGIN = 70;  // room for the last tick's label and a drop note
constexpr double TOP_MARGIN = 6;
constexpr double AXIS_HEIGHT = 50;  // the seconds, the clock times and the caption
constexpr double MIN_BAR = 2;       // a bar's least width: a short failed try still shows
constexpr size_t LABEL_CHARS = 26;  // a longer place name is cut in its lane's label
constexpr size_t LONGEST_JOBS = 10;
constexpr size_t TOOLTIP_CHARS = 200;  // of a try's last error line in its bar's title

// What bounds the page past REPORT_FULL_TRIES: a merged lane's spans are at least a
// pixel wide and a pixel apart, so a lane holds at most PLOT_WIDTH / 2 + 1 of them
// (about 12 bytes each), whatever its tries; a place costs a few hundred bytes more
// (its label, drop note and table row). What grows with the run is only the bars of
// the tries that did not complete (about 200 bytes each, with a name on it up to
// 100 more); the lists of jobs that did not complete or were not taken stop at
// REPORT_LISTED_JOBS rows (about 200 bytes each). A page of a million tries over
// 4,096 places takes at most about 25 MB besides those bars, one of 100,000 mostly
// completed tries a few MB.
constexpr double MAX_MERGED_SPANS = PLOT_WIDTH / 2 + 1;

// The merged lanes' colour: none of the outcomes', so that the bars drawn over
// them stand out.
constexpr const char* BUSY_COLOUR = "#a9b4c2";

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

const outcome_look& outcome_of(try_outcome outcome) {
  for (const outcome_look& o : OUTCOMES) {
    if (o.outcome == outcome)
      return o;
  }
  return OUTCOMES[OUTCOME_COUNT - 1];
}

size_t outcome_index(try_outcome outcome) {
  return static_cast<size_t>(&outcome_of(outcome) - OUTCOMES);
}

// Text for the page: the five characters that could end a text or an attribute
// value as entities. The page puts every text in a text node or a quoted value.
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

// A name from the lists as the console shows it, so that a control or bidi
// character cannot make it look like another, then safe in the page: shown()
// leaves only characters that XML allows, so the page stays well-formed XML.
void put_name(std::string* out, std::string_view name) {
  put_html(out, shown(name));
}

std::string name_html(std::string_view name) {
  return html(shown(name));
}

// At most `chars` characters of TEXT, valid UTF-8 as shown() and shown_line()
// give it, cut between characters, with an ellipsis when cut, then safe in the page.
std::string cut_shown(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
      continue;
    if (count++ == chars)
      return html(text.substr(0, i)) + "\xe2\x80\xa6";
  }
  return html(text);
}

// A name cut so, as names are shown.
std::string cut_name(const std::string& name, size_t chars) {
  return cut_shown(shown(name), chars);
}

// The end of a name as shown() gives it, in at most `room` units (a character of
// three or four UTF-8 bytes, East Asian ones mostly, takes two), with an ellipsis
// before when cut, never within an escape: an output name's end tells it from
// its neighbours' more often than its folder does. Empty when not even the
// ellipsis and two units fit.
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
    if (used + units + 1 > room)  // and the ellipsis
      break;
    used += units;
  }
  if (used < 2)
    return std::string();
  return "\xe2\x80\xa6" + html(text.substr(from));
}

// At most `chars` characters of an error line as the console shows it, cut
// between characters with an ellipsis, then safe in the page.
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

// A whole number of tenths as a decimal, the ".0" left out: a merged lane's path
// is most of a large page.
void put_tenths(std::string* out, long tenths) {
  if (tenths < 0) {
    *out += '-';
    tenths = -tenths;
  }
  *out += std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    *out += '.';
    *out += static_cast<char>('0' + tenths % 10);
  }
}

// Seconds as the run log gives them: three decimals.
void put_seconds(std::string* out, double value) {
  put_fixed(out, value, 3);
  *out += " s";
}

std::string seconds(double value) {
  std::string out;
  put_seconds(&out, value);
  return out;
}

// HH:MM:SS of a local time of day in seconds, as the console's times show it.
std::string time_of_day(double value) {
  const long total = static_cast<long>(std::floor(value)) % 86400;
  char text[64];
  snprintf(text, sizeof text, "%02ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

// H:MM:SS, for the wall time beside its seconds.
std::string clock_text(double value) {
  const long total = value > 0 ? static_cast<long>(value) : 0;
  char text[64];
  snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

// The tick step of the time axis: 1, 2 or 5 times a power of ten, for about ten
// ticks over `span`.
double tick_step(double span) {
  double step = 1e-3;
  while (span / step > 10) {
    if (span / (step * 2) <= 10)
      return step * 2;
    if (span / (step * 5) <= 10)
      return step * 5;
    step *= 10;
  }
  return step;
}

std::string tick_label(double value) {
  char text[64];
  snprintf(text, sizeof text, "%g", value);
  return text;
}

bool has_place(const run_report& report, int place) {
  return place >= 0 && static_cast<size_t>(place) < report.places.size();
}

// The busy spans of every place, in seconds: lane p's are spans[first[p]] up to
// spans[first[p + 1]], by their start.
struct busy_span {
  double from, to;
};
struct place_spans {
  std::vector<busy_span> spans;
  std::vector<size_t> first;
};

place_spans spans_of(const run_report& report) {
  place_spans lanes;
  const size_t places = report.places.size();
  lanes.first.assign(places + 1, 0);
  for (const report_try& t : report.tries) {
    if (has_place(report, t.place))
      ++lanes.first[t.place + 1];
  }
  for (size_t p = 0; p < places; ++p)
    lanes.first[p + 1] += lanes.first[p];
  lanes.spans.resize(lanes.first[places]);
  std::vector<size_t> next(lanes.first.begin(), lanes.first.end() - 1);
  for (const report_try& t : report.tries) {
    if (has_place(report, t.place))
      lanes.spans[next[t.place]++] = busy_span{t.start, std::max(t.start, t.end)};
  }
  for (size_t p = 0; p < places; ++p) {
    std::sort(lanes.spans.begin() + static_cast<long>(lanes.first[p]),
              lanes.spans.begin() + static_cast<long>(lanes.first[p + 1]),
              [](const busy_span& a, const busy_span& b) {
                return a.from != b.from ? a.from < b.from : a.to < b.to;
              });
  }
  return lanes;
}

// The seconds each place was busy: its tries' spans merged, so that tries that
// overlap (a lost try and the next) count once.
std::vector<double> busy_seconds(const place_spans& lanes) {
  std::vector<double> busy(lanes.first.size() - 1, 0);
  for (size_t p = 0; p < busy.size(); ++p) {
    double covered_to = 0;
    for (size_t i = lanes.first[p]; i < lanes.first[p + 1]; ++i) {
      const busy_span& span = lanes.spans[i];
      const double from = std::max(span.from, covered_to);
      if (span.to > from)
        busy[p] += span.to - from;
      covered_to = std::max(covered_to, span.to);
    }
  }
  return busy;
}

std::string host_of(const run_report& report, int place) {
  if (!has_place(report, place))
    return "(no place)";
  return name_html(report.places[place].name);
}

std::string style_sheet() {
  std::string css =
      "body{font:14px/1.4 sans-serif;color:#222;background:#fff;margin:16px}"
      "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:20px 0 6px}"
      "p{margin:4px 0}table{border-collapse:collapse}"
      "td,th{padding:2px 10px 2px 0;text-align:left;vertical-align:top}"
      "td.n,th.n{text-align:right}"
      "tr+tr td{border-top:1px solid #eee}"
      ".legend>span{display:inline-block;margin-right:14px}"
      ".swatch{display:inline-block;width:12px;height:12px;margin-right:4px;"
      "vertical-align:-1px}"
      ".share{display:inline-block;height:10px;background:#5a7fa8}"
      ".sharebox{display:inline-block;width:100px;background:#eee;margin-right:6px}"
      "svg{display:block;margin-top:8px}"
      "svg text{font:11px sans-serif;fill:#222}svg.thin text.label,svg.thin "
      "text.drop{font-size:9px}"
      "svg text.name{font-size:10px;pointer-events:none}svg.thin text.name{font-size:8px}"
      "svg text.clock{fill:#555}"
      ".lane{fill:#f6f6f6}.lane.odd{fill:#fff}"
      ".gone{fill:#ccc;opacity:.5}.dropline{stroke:#d62828;stroke-width:1.5}"
      "svg text.drop{fill:#d62828}svg text.label.dropped{fill:#888}"
      ".tick{stroke:#ddd}"
      // A line of a pixel, whatever the scale, so that a narrow window shows it too.
      ".axis{stroke:#888;vector-effect:non-scaling-stroke;shape-rendering:crispEdges}"
      ".move{stroke:#333;stroke-width:1.2;stroke-dasharray:3 2;fill:none}"
      "pre.errors{margin:0 0 6px 16px;padding:4px 6px;background:#fbeaea;"
      "white-space:pre-wrap;word-break:break-all;font-size:12px}";
  // A merged lane is one path of strokes as high as a bar.
  css += std::string(".busy{fill:none;stroke:") + BUSY_COLOUR +
         ";stroke-width:14;background:" + BUSY_COLOUR + "}svg.thin .busy{stroke-width:8}";
  for (const outcome_look& o : OUTCOMES) {
    css += std::string(".") + o.css + "{fill:" + o.colour + ";background:" + o.colour + "}";
    css += std::string("svg text.name.") + o.css + "{fill:" + o.ink + ";background:none}";
  }
  return css;
}

struct timeline_shape {
  bool thin;          // many places: thinner lanes and smaller text
  double span;        // seconds across the plot
  double lane;        // a lane's height
  double bar;         // a bar's height
  double text_shift;  // from a lane's middle to its text's baseline
  double plot_top;
  double name_char;  // about a character's width of a name on a bar
};

// Where second t of the run stands across the plot: the one scale of the picture.
double x_of(const timeline_shape& shape, double t) {
  return LABEL_WIDTH + std::min(std::max(t, 0.0), shape.span) / shape.span * PLOT_WIDTH;
}

double y_of(const timeline_shape& shape, size_t place) {
  return shape.plot_top + shape.lane * static_cast<double>(place);
}

// A line of a command's standard error as the console shows it, then safe in the
// page, cut at TOOLTIP_CHARS: a tooltip is read at a glance, and a run's 4,096
// kept tails would otherwise put up to 16 MiB into its bars. None when empty.
void put_error_line(std::string* out, std::string_view line) {
  if (line.empty())
    return;
  *out += " \xe2\x80\x94 ";
  *out += cut_error_line(line, TOOLTIP_CHARS);
}

// One bar, at least MIN_BAR wide, and the end of its output name on it where
// there is room for a few characters.
void put_bar(const run_report& report, const timeline_shape& shape, const report_try& t,
             std::string* page) {
  const double from = x_of(shape, t.start);
  const double width = std::max(MIN_BAR, x_of(shape, t.end) - from);
  const char* css = outcome_of(t.outcome).css;
  *page += "<rect class=\"bar ";
  *page += css;
  *page += "\" x=\"";
  put_fixed(page, from, 2);
  *page += "\" y=\"";
  put_fixed(page, y_of(shape, t.place) + 2, 2);
  *page += "\" width=\"";
  put_fixed(page, width, 2);
  *page += "\" height=\"";
  put_fixed(page, shape.bar, 0);
  // The text of the <title>; the browser test reads it back. The test copy's
  // end splits the try into copying the program and running the job.
  *page += "\"><title>";
  put_name(page, t.output_name);
  *page += " on ";
  put_name(page, report.places[t.place].name);
  *page += ": start ";
  put_seconds(page, t.start);
  *page += ", ";
  put_seconds(page, std::max(0.0, t.end - t.start));
  if (t.copied >= t.start) {
    const double copied = std::min(t.copied, std::max(t.start, t.end));
    *page += " (copy ";
    put_seconds(page, copied - t.start);
    *page += ", run ";
    put_seconds(page, std::max(0.0, t.end - copied));
    *page += ")";
  }
  *page += ", ";
  *page += outcome_of(t.outcome).word;
  put_error_line(page, t.last_error);
  *page += "</title></rect>\n";

  const std::string name = name_end(t.output_name, (width - 6) / shape.name_char);
  if (name.empty())
    return;
  *page += "<text class=\"name ";
  *page += css;
  *page += "\" x=\"";
  put_fixed(page, from + 3, 2);
  *page += "\" y=\"";
  put_fixed(page, y_of(shape, t.place) + shape.lane / 2 + shape.text_shift - 0.5, 2);
  *page += "\">";
  *page += name;
  *page += "</text>\n";
}

// A place's busy time at the picture's resolution: spans that overlap, touch or
// lie less than a pixel apart are one, each at least a pixel wide; drawn as one
// path of horizontal strokes, its points on tenths of a pixel.
void put_busy_lane(const run_report& report, const timeline_shape& shape, const place_spans& lanes,
                   const std::vector<double>& busy, size_t p, std::string* page) {
  if (lanes.first[p] == lanes.first[p + 1])
    return;
  *page += "<path class=\"busy\" d=\"";
  long pen = -1;  // the end of the span drawn last, in tenths of a pixel
  auto put_span = [&](double from, double to) {
    const long a = std::lround(from * 10), b = std::lround(to * 10);
    if (pen < 0) {
      *page += 'M';
      put_tenths(page, a);
      *page += ' ';
      put_tenths(page, std::lround((y_of(shape, p) + shape.lane / 2) * 10));
    } else {
      *page += 'm';
      put_tenths(page, a - pen);
      *page += " 0";
    }
    *page += 'h';
    put_tenths(page, b - a);
    pen = b;
  };
  double from = 0, to = 0;
  for (size_t i = lanes.first[p]; i < lanes.first[p + 1]; ++i) {
    const double a = x_of(shape, lanes.spans[i].from);
    const double b = std::max(x_of(shape, lanes.spans[i].to), a + 1);
    if (i > lanes.first[p] && a - to < 1) {
      to = std::max(to, b);
      continue;
    }
    if (i > lanes.first[p])
      put_span(from, to);
    from = a;
    to = b;
  }
  put_span(from, to);
  *page += "\"><title>";
  put_name(page, report.places[p].name);
  *page += ": ";
  *page += std::to_string(lanes.first[p + 1] - lanes.first[p]);
  *page += " tries, busy ";
  put_seconds(page, busy[p]);
  *page += "</title></path>\n";
}

// The picture's size: its seconds from the start to the last thing it shows, and
// thinner lanes for many places, which keep a long host list on a page or two.
timeline_shape shape_of(const run_report& report) {
  double span = report.wall_seconds;
  for (const report_try& t : report.tries)
    span = std::max(span, std::max(t.start, t.end));
  for (const report_place& p : report.places)
    span = std::max(span, p.dropped_at);
  if (span <= 0)
    span = 1;
  timeline_shape shape;
  shape.thin = report.places.size() > 40;
  shape.span = span;
  shape.lane = shape.thin ? 12 : 18;
  shape.text_shift = shape.thin ? 3 : 4;
  shape.bar = shape.lane - 4;
  shape.plot_top = TOP_MARGIN;
  shape.name_char = shape.thin ? 5.2 : 6.5;
  return shape;
}

// Lanes and their labels: the place's number in the host list and its name.
void put_lanes(const run_report& report, const timeline_shape& shape, std::string* page) {
  for (size_t p = 0; p < report.places.size(); ++p) {
    const report_place& place = report.places[p];
    const bool dropped = place.dropped_at >= 0;
    *page += "<rect class=\"lane";
    *page += p % 2 ? " odd" : "";
    *page += "\" x=\"0\" y=\"";
    put_fixed(page, y_of(shape, p), 2);
    *page += "\" width=\"";
    put_fixed(page, LABEL_WIDTH + PLOT_WIDTH, 0);
    *page += "\" height=\"";
    put_fixed(page, shape.lane, 0);
    *page += "\"/><text class=\"label";
    *page += dropped ? " dropped" : "";
    *page += "\" x=\"4\" y=\"";
    put_fixed(page, y_of(shape, p) + shape.lane / 2 + shape.text_shift, 2);
    *page += "\"><title>";
    put_name(page, place.name);
    *page += "</title>";
    *page += std::to_string(p + 1);
    *page += ' ';
    *page += cut_name(place.name, LABEL_CHARS);
    *page += "</text>\n";
  }
}

// The time axis under the lanes, in seconds from the start and, beneath, the
// local clock time as the console gives it (once a second at most).
void put_time_axis(const run_report& report, const timeline_shape& shape, std::string* page) {
  const double plot_top = shape.plot_top;
  const double plot_bottom = y_of(shape, report.places.size());
  const bool clock = report.start_clock >= 0;
  const double step = tick_step(shape.span);
  std::string last_clock;
  for (int i = 0;; ++i) {
    const double t = step * i;
    if (t > shape.span * (1 + 1e-9))
      break;
    const double x = x_of(shape, t);
    *page += "<line class=\"tick\" x1=\"";
    put_fixed(page, x, 2);
    *page += "\" y1=\"";
    put_fixed(page, plot_top, 2);
    *page += "\" x2=\"";
    put_fixed(page, x, 2);
    *page += "\" y2=\"";
    put_fixed(page, plot_bottom + 4, 2);
    *page += "\"/><text x=\"";
    put_fixed(page, x, 2);
    *page += "\" y=\"";
    put_fixed(page, plot_bottom + 16, 2);
    *page += "\" text-anchor=\"middle\">" + tick_label(t) + "</text>";
    const std::string at = clock ? time_of_day(report.start_clock + t) : std::string();
    if (clock && at != last_clock) {
      *page += "<text class=\"clock\" x=\"";
      put_fixed(page, x, 2);
      *page += "\" y=\"";
      put_fixed(page, plot_bottom + 29, 2);
      *page += "\" text-anchor=\"middle\">" + at + "</text>";
      last_clock = at;
    }
    *page += "\n";
  }
  *page += "<line class=\"axis\" x1=\"" + fixed(LABEL_WIDTH, 0) + "\" y1=\"" +
           fixed(plot_bottom, 2) + "\" x2=\"" + fixed(LABEL_WIDTH + PLOT_WIDTH, 0) + "\" y2=\"" +
           fixed(plot_bottom, 2) + "\"/><text x=\"" + fixed(LABEL_WIDTH + PLOT_WIDTH / 2, 0) +
           "\" y=\"" + fixed(plot_bottom + 44, 2) + "\" text-anchor=\"middle\">" +
           (clock ? "seconds since the start, and the local time" : "seconds since the start") +
           "</text>\n";
}

// A dropped or drained place: its lane greyed from then on, a line and a note
// there, on the side of the line with room for it.
void put_place_end(const timeline_shape& shape, size_t p, double at, bool drained,
                   const std::string& refusal, std::string* page) {
  const double x_value = x_of(shape, at);
  const std::string x = fixed(x_value, 2);
  const std::string y = fixed(y_of(shape, p), 2);
  *page += "<rect class=\"gone\" x=\"" + x + "\" y=\"" + y + "\" width=\"" +
           fixed(LABEL_WIDTH + PLOT_WIDTH - x_value, 2) + "\" height=\"" + fixed(shape.lane, 0) +
           "\"/>";
  *page += "<line class=\"dropline\" x1=\"" + x + "\" y1=\"" + y + "\" x2=\"" + x + "\" y2=\"" +
           fixed(y_of(shape, p) + shape.lane, 2) + "\"/>";
  const bool left = x_value > LABEL_WIDTH + PLOT_WIDTH * 0.8;
  *page += "<text class=\"drop\" x=\"" + fixed(x_value + (left ? -4 : 4), 2) + "\" y=\"" +
           fixed(y_of(shape, p) + shape.lane / 2 + shape.text_shift, 2) + "\"" +
           (left ? " text-anchor=\"end\"" : "") + (drained ? ">drained at " : ">dropped at ") +
           seconds(at);
  if (!drained && !refusal.empty())
    *page += ": " + cut_error_line(refusal, 90);
  *page += "</text>\n";
}

// Each job whose tries ran on different places has them joined, from the end of
// one bar to the start of the next: the path it took from host to host.
void put_moves(const run_report& report, const timeline_shape& shape, std::string* page) {
  std::unordered_map<std::string_view, size_t> last_try;
  for (size_t i = 0; i < report.tries.size(); ++i) {
    const report_try& t = report.tries[i];
    if (!has_place(report, t.place))
      continue;
    auto found = last_try.emplace(t.output_name, i);
    if (found.second)
      continue;
    const report_try& before = report.tries[found.first->second];
    found.first->second = i;
    if (before.place == t.place)
      continue;
    const double from = x_of(shape, before.end), to = x_of(shape, t.start);
    *page += "<path class=\"move\" d=\"M";
    put_fixed(page, std::max(from, x_of(shape, before.start) + MIN_BAR), 2);
    *page += ' ';
    put_fixed(page, y_of(shape, before.place) + shape.lane / 2, 2);
    *page += 'L';
    put_fixed(page, to, 2);
    *page += ' ';
    put_fixed(page, y_of(shape, t.place) + shape.lane / 2, 2);
    *page += "\"/>\n";
  }
}

void put_timeline(const run_report& report, const place_spans& lanes,
                  const std::vector<double>& busy, bool merged, std::string* page) {
  const timeline_shape shape = shape_of(report);
  const double width = LABEL_WIDTH + PLOT_WIDTH + RIGHT_MARGIN;
  const double height = y_of(shape, report.places.size()) + AXIS_HEIGHT;
  // Drawn to its view box, as wide as the window: a narrow one shows the whole run
  // smaller, a wide one uses its width.
  *page += std::string("<svg id=\"timeline\"") + (shape.thin ? " class=\"thin\"" : "") +
           " width=\"100%\" viewBox=\"0 0 " + fixed(width, 0) + " " + fixed(height, 0) +
           "\" role=\"img\" aria-label=\"Timeline of the tries\">\n";
  put_lanes(report, shape, page);
  put_time_axis(report, shape, page);
  for (size_t p = 0; p < report.places.size(); ++p) {
    if (report.places[p].dropped_at >= 0)
      put_place_end(shape, p, report.places[p].dropped_at, false, report.places[p].refusal, page);
    if (report.places[p].drained_at >= 0)
      put_place_end(shape, p, report.places[p].drained_at, true, std::string(), page);
  }
  put_moves(report, shape, page);

  // A bar per try; in a merged picture only for the tries that did not complete,
  // over their lanes.
  if (merged) {
    for (size_t p = 0; p < report.places.size(); ++p)
      put_busy_lane(report, shape, lanes, busy, p, page);
  }
  for (const report_try& t : report.tries) {
    if (has_place(report, t.place) && (!merged || t.outcome != try_outcome::COMPLETED))
      put_bar(report, shape, t, page);
  }
  *page += "</svg>\n";
}

struct job_summary {
  std::string_view output_name;
  size_t last = 0;  // its last try: the latest start, the later in the list on a tie
  int tries = 0;
  double seconds = 0;  // over all its tries
};

// The jobs in the order of their first try, each with its tries summed up.
std::vector<job_summary> jobs_of(const run_report& report) {
  std::vector<job_summary> jobs;
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(report.tries.size());
  for (size_t i = 0; i < report.tries.size(); ++i) {
    const report_try& t = report.tries[i];
    auto found = index.emplace(t.output_name, jobs.size());
    if (found.second) {
      jobs.push_back(job_summary{t.output_name, i, 0, 0});
    }
    job_summary& job = jobs[found.first->second];
    if (t.start >= report.tries[job.last].start)
      job.last = i;
    ++job.tries;
    job.seconds += std::max(0.0, t.end - t.start);
  }
  return jobs;
}

// The last lines the job's commands wrote to standard error, in a row of their
// own under the job's, as the console shows them.
void put_job_errors(const report_job& job, std::string* page) {
  if (job.error_lines.empty())
    return;
  *page += "<tr class=\"errors\"><td colspan=\"5\"><pre class=\"errors\">";
  std::string_view lines = job.error_lines;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    put_html(page, shown_line(lines.substr(0, end)));
    *page += '\n';
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  *page += "</pre></td></tr>\n";
}

// "... and N more", for a list cut at REPORT_LISTED_JOBS.
void put_more(size_t listed, size_t all, std::string* page) {
  if (all > listed) {
    *page += "<p class=\"more\">The first " + std::to_string(listed) + " of " +
             std::to_string(all) + ", in job-list order; " + std::to_string(all - listed) +
             " more are not listed.</p>\n";
  }
}

// What did not complete: the jobs whose last try failed, timed out, was stopped or
// lost its host, or that never ran; and the groups of the job list that set-up
// did not take, with the reason status.txt gives.
void put_not_completed(const run_report& report, std::string* page) {
  *page += "<h2>Jobs that did not complete</h2>\n";
  if (report.unfinished.empty()) {
    *page += report.finished ? "<p id=\"unfinished\">None.</p>\n"
                             : "<p id=\"unfinished\">None so far.</p>\n";
  } else {
    *page +=
        "<table id=\"unfinished\"><tr><th>output file</th><th>host of the last try</th>"
        "<th class=\"n\">status</th><th class=\"n\">tries</th><th>outcome of the last try</th>"
        "</tr>\n";
    for (const report_job& job : report.unfinished) {
      *page += "<tr><td>";
      put_name(page, job.output_name);
      *page += "</td><td>";
      *page += job.tries > 0 ? host_of(report, job.place) : std::string("(none)");
      *page += "</td><td class=\"n\">";
      if (job.tries > 0 && job.has_status)
        *page += std::to_string(job.status);
      *page += "</td><td class=\"n\">" + std::to_string(job.tries) + "</td><td>";
      if (job.tries > 0) {
        const outcome_look& look = outcome_of(job.outcome);
        *page += std::string("<span class=\"swatch ") + look.css + "\"></span>" + look.word;
      } else {
        *page += "not run";
      }
      *page += "</td></tr>\n";
      put_job_errors(job, page);
    }
    *page += "</table>\n";
  }
  put_more(report.unfinished.size(), std::max(report.unfinished_count, report.unfinished.size()),
           page);
  *page += "<p>The status is that of the command that ended the last try.</p>\n";
  if (report.untaken.empty())
    return;
  *page +=
      "<h2>Jobs that set-up did not run</h2>\n<p>Not valid, with the reason status.txt gives, "
      "or past the jobs the run takes.</p>\n<table id=\"untaken\"><tr><th>output file</th>"
      "<th>reason</th></tr>\n";
  for (const report_untaken& job : report.untaken) {
    *page += "<tr><td>";
    if (job.output_name.empty())
      *page += "(incomplete)";
    else
      put_name(page, job.output_name);
    // Set-up's words hold their names shown() already, which shown() leaves as
    // they are.
    *page += "</td><td>";
    put_name(page, job.reason);
    *page += "</td></tr>\n";
  }
  *page += "</table>\n";
  put_more(report.untaken.size(), std::max(report.untaken_count, report.untaken.size()), page);
}

// Every job of the job list, as the console's closing line counts them: those
// tried by their last try, then the valid ones never tried and those set-up did
// not take.
void put_outcome_counts(const run_report& report, const std::vector<job_summary>& jobs,
                        std::string* page) {
  size_t job_counts[OUTCOME_COUNT] = {}, try_counts[OUTCOME_COUNT] = {};
  for (const job_summary& job : jobs)
    ++job_counts[outcome_index(report.tries[job.last].outcome)];
  for (const report_try& t : report.tries)
    ++try_counts[outcome_index(t.outcome)];
  *page +=
      "<h2>Jobs per outcome</h2>\n<table id=\"outcomes\"><tr><th>outcome</th>"
      "<th class=\"n\">jobs</th><th class=\"n\">tries</th></tr>\n";
  for (size_t o = 0; o < OUTCOME_COUNT; ++o) {
    *page += std::string("<tr><td><span class=\"swatch ") + OUTCOMES[o].css + "\"></span>" +
             OUTCOMES[o].word + "</td><td class=\"n\">" + std::to_string(job_counts[o]) +
             "</td><td class=\"n\">" + std::to_string(try_counts[o]) + "</td></tr>\n";
  }
  const size_t untried = report.valid_jobs > jobs.size() ? report.valid_jobs - jobs.size() : 0;
  const size_t not_valid = std::max(report.untaken_count, report.untaken.size());
  *page += std::string("<tr><td>") + (report.finished ? "not run" : "waiting") +
           "</td><td class=\"n\">" + std::to_string(untried) +
           "</td><td class=\"n\">0</td></tr>\n<tr><td>not valid</td><td class=\"n\">" +
           std::to_string(not_valid) + "</td><td class=\"n\">0</td></tr>\n";
  *page += "<tr><td>all</td><td class=\"n\">" + std::to_string(jobs.size() + untried + not_valid) +
           "</td><td class=\"n\">" + std::to_string(report.tries.size()) + "</td></tr>\n</table>\n";
  *page += "<p>A job counts by its last try; every job of the job list is counted.</p>\n";
}

void put_tables(const run_report& report, const std::vector<double>& busy, std::string* page) {
  const std::vector<job_summary> jobs = jobs_of(report);
  put_outcome_counts(report, jobs, page);

  *page +=
      "<h2>Busy share of each place</h2>\n<table id=\"places\"><tr><th class=\"n\">place</th>"
      "<th>host</th><th class=\"n\">busy</th><th>share of the wall time</th>"
      "<th>dropped</th></tr>\n";
  for (size_t p = 0; p < report.places.size(); ++p) {
    const report_place& place = report.places[p];
    const double share =
        report.wall_seconds > 0 ? std::min(1.0, busy[p] / report.wall_seconds) : 0.0;
    *page += "<tr><td class=\"n\">";
    *page += std::to_string(p + 1);
    *page += "</td><td>";
    put_name(page, place.name);
    *page += "</td><td class=\"n\">";
    put_seconds(page, busy[p]);
    *page += "</td><td><span class=\"sharebox\"><span class=\"share\" style=\"width:";
    put_fixed(page, share * 100, 1);
    *page += "%\"></span></span>";
    put_fixed(page, share * 100, 1);
    *page += " %</td><td>";
    if (place.dropped_at >= 0) {
      *page += "at ";
      put_seconds(page, place.dropped_at);
    }
    if (place.drained_at >= 0) {
      *page += place.dropped_at >= 0 ? "; drained at " : "drained at ";
      put_seconds(page, place.drained_at);
    }
    *page += "</td></tr>\n";
  }
  *page += "</table>\n";

  // The longest first; of two as long, the one tried first.
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  const size_t shown_jobs = std::min(order.size(), LONGEST_JOBS);
  std::partial_sort(order.begin(), order.begin() + static_cast<long>(shown_jobs), order.end(),
                    [&](size_t a, size_t b) {
                      return jobs[a].seconds != jobs[b].seconds ? jobs[a].seconds > jobs[b].seconds
                                                                : a < b;
                    });
  order.resize(shown_jobs);
  *page += "<h2>The " + std::to_string(LONGEST_JOBS) +
           " longest jobs</h2>\n<p>Seconds over all of a job's tries, copies included. "
           "The run log's seconds of a job count from its first command to its end, the "
           "waits between its tries too.</p>\n"
           "<table id=\"longest\"><tr><th>output file</th><th class=\"n\">seconds</th>"
           "<th class=\"n\">tries</th><th>last host</th><th>outcome</th></tr>\n";
  for (size_t i : order) {
    const job_summary& job = jobs[i];
    const report_try& last = report.tries[job.last];
    *page += "<tr><td>" + name_html(job.output_name) + "</td><td class=\"n\">" +
             seconds(job.seconds) + "</td><td class=\"n\">" + std::to_string(job.tries) +
             "</td><td>" + host_of(report, last.place) + "</td><td>" +
             outcome_of(last.outcome).word + "</td></tr>\n";
  }
  *page += "</table>\n";
}

}  // namespace

std::string render_run_report(const run_report& report) {
  const bool merged = report.tries.size() > REPORT_FULL_TRIES;
  const place_spans lanes = spans_of(report);
  const std::vector<double> busy = busy_seconds(lanes);

  // About 250 bytes a bar, 12 a merged span, 800 a place and 200 a listed job:
  // one allocation for the page in most runs.
  size_t bars = 0;
  for (const report_try& t : report.tries) {
    if (!merged || t.outcome != try_outcome::COMPLETED)
      ++bars;
  }
  const double places = static_cast<double>(report.places.size());
  const size_t spans =
      merged ? std::min(lanes.spans.size(), static_cast<size_t>(places * MAX_MERGED_SPANS)) : 0;
  std::string page;
  page.reserve(16384 + 250 * bars + 12 * spans + 800 * report.places.size() +
               200 * (report.unfinished.size() + report.untaken.size()));

  const std::string title = report.started_text.empty()
                                ? "Taskvane run"
                                : "Taskvane run of " + name_html(report.started_text);
  // The policy makes the browser refuse anything from outside, should a name ever
  // get past the escaping; a snapshot reloads itself to follow the run. Empty
  // elements end in "/>", so that the page, SVG and all, is well-formed XML too.
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:\"/>\n";
  if (!report.finished)
    page += "<meta http-equiv=\"refresh\" content=\"5\"/>\n";
  page += "<title>" + title + "</title>\n<style>" + style_sheet() +
          "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
  page += "<p id=\"wall\">Wall time " + seconds(report.wall_seconds) + " (" +
          clock_text(report.wall_seconds) + ")" +
          (report.finished ? ", finished." : ", still running: the run so far.") + "</p>\n";
  if (report.halted_after > 0)
    page += "<p id=\"halt\">Halted after " + std::to_string(report.halted_after) +
            " failed jobs: " +
            (report.halted_now ? "the running jobs were stopped" : "no further job was started") +
            ".</p>\n";

  page += "<p class=\"legend\">";
  for (const outcome_look& o : OUTCOMES)
    page += std::string("<span><span class=\"swatch ") + o.css + "\"></span>" + o.word + "</span>";
  if (merged)
    page += "<span><span class=\"swatch busy\"></span>busy (merged)</span>";
  page += "</p>\n";
  if (merged) {
    page += "<p id=\"merged\">More than " + std::to_string(REPORT_FULL_TRIES) +
            " tries: each lane shows its place's busy time merged to the pixel; every try "
            "that did not complete keeps its own bar over it.</p>\n";
  }
  put_timeline(report, lanes, busy, merged, &page);
  put_not_completed(report, &page);
  put_tables(report, busy, &page);
  page += "</body>\n</html>\n";
  return page;
}
