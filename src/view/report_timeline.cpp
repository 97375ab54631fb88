#include "view/report_timeline.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "view/report_text.h"

namespace {

// The timeline's geometry in pixels. The page is read on a screen: a fixed width,
// and lanes thin enough that 250 places stay a page or two long.
constexpr double LABEL_WIDTH = 190;
constexpr double RIGHT_MARGIN = 70;  // room for the last tick's label and a drop note
constexpr double TOP_MARGIN = 6;
constexpr double AXIS_HEIGHT = 50;     // the seconds, the clock times and the caption
constexpr double MIN_BAR = 2;          // a bar's least width: a short failed try still shows
constexpr size_t LABEL_CHARS = 26;     // a longer place name is cut in its lane's label
constexpr size_t TOOLTIP_CHARS = 200;  // of a try's last error line in its bar's title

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

}  // namespace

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
