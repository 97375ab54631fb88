#include "master/run_report.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "common/shown.h"

namespace {

// The timeline's geometry in pixels. The page is read on a screen: a fixed width,
// and lanes thin enough that 250 places stay a page or two long.
constexpr double LABEL_WIDTH = 190;
constexpr double PLOT_WIDTH = 940;
constexpr double RIGHT_MARGIN = 70;  // room for the last tick's label and a drop note
constexpr double TOP_MARGIN = 6;
constexpr double AXIS_HEIGHT = 34;
constexpr size_t LABEL_CHARS = 26;  // a longer place name is cut in its lane's label
constexpr size_t LONGEST_JOBS = 10;

struct outcome_look {
  try_outcome outcome;
  const char* word;  // as the page says it
  const char* css;   // its class, which gives it its colour
  const char* colour;
};

// In the legend's order. Colours apart for the common kinds of colour blindness
// as far as six can be.
constexpr outcome_look OUTCOMES[] = {
    {try_outcome::COMPLETED, "completed", "completed", "#2b9348"},
    {try_outcome::FAILED, "failed", "failed", "#d62828"},
    {try_outcome::TIMED_OUT, "timed out", "timed-out", "#f77f00"},
    {try_outcome::LOST, "lost", "lost", "#7b2cbf"},
    {try_outcome::STOPPED, "stopped", "stopped", "#6c757d"},
    {try_outcome::RUNNING, "running", "running", "#4ea8de"},
};

const outcome_look& outcome_of(try_outcome outcome) {
  for (const outcome_look& o : OUTCOMES) {
    if (o.outcome == outcome)
      return o;
  }
  return OUTCOMES[sizeof OUTCOMES / sizeof OUTCOMES[0] - 1];
}

// Text for the page: the five characters that could end a text or an attribute
// value as entities. The page puts every text in a text node or a quoted value.
std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A name from the lists as the console shows it, so that a control or bidi
// character cannot make it look like another, then safe in the page: shown()
// leaves only characters that XML allows, so the page stays well-formed XML.
std::string name_html(std::string_view name) {
  return html(shown(name));
}

// At most `chars` characters of a name as shown() gives it (valid UTF-8), cut
// between characters, with an ellipsis when cut.
std::string cut_name(const std::string& name, size_t chars) {
  const std::string text = shown(name);
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
      continue;
    if (count++ == chars)
      return html(text.substr(0, i)) + "\xe2\x80\xa6";
  }
  return html(text);
}

std::string fixed(double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Seconds as the run log gives them: three decimals.
std::string seconds(double value) {
  return fixed(value, 3) + " s";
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

// The text each bar's <title> holds; the browser test reads it back.
std::string bar_title(const report_try& t, const std::string& host) {
  return name_html(t.output_name) + " on " + host + ": start " + seconds(t.start) + ", " +
         seconds(std::max(0.0, t.end - t.start)) + ", " + outcome_of(t.outcome).word;
}

struct job_summary {
  std::string output_name;
  size_t last = 0;  // its last try: the latest start, the later in the list on a tie
  int tries = 0;
  double seconds = 0;  // over all its tries
};

// The jobs in the order of their first try, each with its tries summed up.
std::vector<job_summary> jobs_of(const run_report& report) {
  std::vector<job_summary> jobs;
  std::map<std::string, size_t> index;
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

// The seconds each place was busy: its tries' spans merged, so that tries that
// overlap (a lost try and the next) count once.
std::vector<double> busy_seconds(const run_report& report) {
  std::vector<std::vector<std::pair<double, double>>> spans(report.places.size());
  for (const report_try& t : report.tries) {
    if (t.place >= 0 && static_cast<size_t>(t.place) < spans.size())
      spans[t.place].emplace_back(t.start, std::max(t.start, t.end));
  }
  std::vector<double> busy(report.places.size(), 0);
  for (size_t p = 0; p < spans.size(); ++p) {
    std::sort(spans[p].begin(), spans[p].end());
    double covered_to = 0;
    for (const auto& span : spans[p]) {
      const double from = std::max(span.first, covered_to);
      if (span.second > from)
        busy[p] += span.second - from;
      covered_to = std::max(covered_to, span.second);
    }
  }
  return busy;
}

std::string host_of(const run_report& report, int place) {
  if (place < 0 || static_cast<size_t>(place) >= report.places.size())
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
      ".lane{fill:#f6f6f6}.lane.odd{fill:#fff}"
      ".gone{fill:#ccc;opacity:.5}.dropline{stroke:#d62828;stroke-width:1.5}"
      "svg text.drop{fill:#d62828}svg text.label.dropped{fill:#888}"
      ".tick{stroke:#ddd}.axis{stroke:#888}";
  for (const outcome_look& o : OUTCOMES)
    css += std::string(".") + o.css + "{fill:" + o.colour + ";background:" + o.colour + "}";
  return css;
}

void put_timeline(const run_report& report, std::string* page) {
  double span = report.wall_seconds;
  for (const report_try& t : report.tries)
    span = std::max(span, std::max(t.start, t.end));
  for (const report_place& p : report.places)
    span = std::max(span, p.dropped_at);
  if (span <= 0)
    span = 1;
  // Thinner lanes for many places keep a long host list on a page or two.
  const bool thin = report.places.size() > 40;
  const double lane = thin ? 12 : 18;
  const double text_shift = thin ? 3 : 4;  // from a lane's middle to its text's baseline
  const double bar = lane - 4;
  const double plot_top = TOP_MARGIN;
  const double plot_bottom = plot_top + lane * static_cast<double>(report.places.size());
  const double width = LABEL_WIDTH + PLOT_WIDTH + RIGHT_MARGIN;
  const double height = plot_bottom + AXIS_HEIGHT;
  auto x_of = [&](double t) {
    return fixed(LABEL_WIDTH + std::min(std::max(t, 0.0), span) / span * PLOT_WIDTH, 2);
  };
  auto y_of = [&](size_t place) { return plot_top + lane * static_cast<double>(place); };

  *page += std::string("<svg id=\"timeline\"") + (thin ? " class=\"thin\"" : "") + " width=\"" +
           fixed(width, 0) + "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " +
           fixed(width, 0) + " " + fixed(height, 0) +
           "\" role=\"img\" aria-label=\"Timeline of the tries\">\n";

  // Lanes and their labels: the place's number in the host list and its name.
  for (size_t p = 0; p < report.places.size(); ++p) {
    const report_place& place = report.places[p];
    const bool dropped = place.dropped_at >= 0;
    const std::string y = fixed(y_of(p), 2);
    *page += "<rect class=\"lane" + std::string(p % 2 ? " odd" : "") + "\" x=\"0\" y=\"" + y +
             "\" width=\"" + fixed(LABEL_WIDTH + PLOT_WIDTH, 0) + "\" height=\"" + fixed(lane, 0) +
             "\"/>";
    *page += "<text class=\"label" + std::string(dropped ? " dropped" : "") + "\" x=\"4\" y=\"" +
             fixed(y_of(p) + lane / 2 + text_shift, 2) + "\"><title>" + name_html(place.name) +
             "</title>" + std::to_string(p + 1) + " " + cut_name(place.name, LABEL_CHARS) +
             "</text>\n";
  }

  // The time axis under the lanes, in seconds from the start.
  const double step = tick_step(span);
  for (int i = 0;; ++i) {
    const double t = step * i;
    if (t > span * (1 + 1e-9))
      break;
    *page += "<line class=\"tick\" x1=\"" + x_of(t) + "\" y1=\"" + fixed(plot_top, 2) + "\" x2=\"" +
             x_of(t) + "\" y2=\"" + fixed(plot_bottom + 4, 2) + "\"/><text x=\"" + x_of(t) +
             "\" y=\"" + fixed(plot_bottom + 16, 2) + "\" text-anchor=\"middle\">" + tick_label(t) +
             "</text>\n";
  }
  *page += "<line class=\"axis\" x1=\"" + fixed(LABEL_WIDTH, 0) + "\" y1=\"" +
           fixed(plot_bottom, 2) + "\" x2=\"" + fixed(LABEL_WIDTH + PLOT_WIDTH, 0) + "\" y2=\"" +
           fixed(plot_bottom, 2) + "\"/><text x=\"" + fixed(LABEL_WIDTH + PLOT_WIDTH / 2, 0) +
           "\" y=\"" + fixed(plot_bottom + 30, 2) +
           "\" text-anchor=\"middle\">seconds since the start</text>\n";

  // A dropped place: its lane greyed from the drop on, a line and a note there.
  for (size_t p = 0; p < report.places.size(); ++p) {
    const double at = report.places[p].dropped_at;
    if (at < 0)
      continue;
    const double x_value = LABEL_WIDTH + std::min(at, span) / span * PLOT_WIDTH;
    *page += "<rect class=\"gone\" x=\"" + x_of(at) + "\" y=\"" + fixed(y_of(p), 2) +
             "\" width=\"" + fixed(LABEL_WIDTH + PLOT_WIDTH - x_value, 2) + "\" height=\"" +
             fixed(lane, 0) + "\"/>";
    *page += "<line class=\"dropline\" x1=\"" + x_of(at) + "\" y1=\"" + fixed(y_of(p), 2) +
             "\" x2=\"" + x_of(at) + "\" y2=\"" + fixed(y_of(p) + lane, 2) + "\"/>";
    // The note on the side of the line with room for it.
    const bool left = x_value > LABEL_WIDTH + PLOT_WIDTH * 0.8;
    *page += "<text class=\"drop\" x=\"" + fixed(x_value + (left ? -4 : 4), 2) + "\" y=\"" +
             fixed(y_of(p) + lane / 2 + text_shift, 2) + "\"" +
             (left ? " text-anchor=\"end\"" : "") + ">dropped at " + seconds(at) + "</text>\n";
  }

  // One bar per try; at least a pixel wide, so that a short try still shows.
  for (const report_try& t : report.tries) {
    if (t.place < 0 || static_cast<size_t>(t.place) >= report.places.size())
      continue;
    const double from = LABEL_WIDTH + std::min(std::max(t.start, 0.0), span) / span * PLOT_WIDTH;
    const double to = LABEL_WIDTH + std::min(std::max(t.end, 0.0), span) / span * PLOT_WIDTH;
    *page += std::string("<rect class=\"bar ") + outcome_of(t.outcome).css + "\" x=\"" +
             fixed(from, 2) + "\" y=\"" + fixed(y_of(t.place) + 2, 2) + "\" width=\"" +
             fixed(std::max(1.0, to - from), 2) + "\" height=\"" + fixed(bar, 0) + "\"><title>" +
             bar_title(t, host_of(report, t.place)) + "</title></rect>\n";
  }
  *page += "</svg>\n";
}

void put_tables(const run_report& report, std::string* page) {
  const std::vector<job_summary> jobs = jobs_of(report);

  *page +=
      "<h2>Jobs per outcome</h2>\n<table id=\"outcomes\"><tr><th>outcome</th>"
      "<th class=\"n\">jobs</th><th class=\"n\">tries</th></tr>\n";
  for (const outcome_look& o : OUTCOMES) {
    int job_count = 0, try_count = 0;
    for (const job_summary& job : jobs) {
      if (report.tries[job.last].outcome == o.outcome)
        ++job_count;
    }
    for (const report_try& t : report.tries) {
      if (t.outcome == o.outcome)
        ++try_count;
    }
    *page += std::string("<tr><td><span class=\"swatch ") + o.css + "\"></span>" + o.word +
             "</td><td class=\"n\">" + std::to_string(job_count) + "</td><td class=\"n\">" +
             std::to_string(try_count) + "</td></tr>\n";
  }
  *page += "<tr><td>all</td><td class=\"n\">" + std::to_string(jobs.size()) +
           "</td><td class=\"n\">" + std::to_string(report.tries.size()) + "</td></tr>\n</table>\n";
  *page += "<p>A job counts by its last try.</p>\n";

  const std::vector<double> busy = busy_seconds(report);
  *page +=
      "<h2>Busy share of each place</h2>\n<table id=\"places\"><tr><th class=\"n\">place</th>"
      "<th>host</th><th class=\"n\">busy</th><th>share of the wall time</th>"
      "<th>dropped</th></tr>\n";
  for (size_t p = 0; p < report.places.size(); ++p) {
    const report_place& place = report.places[p];
    const double share =
        report.wall_seconds > 0 ? std::min(1.0, busy[p] / report.wall_seconds) : 0.0;
    *page += "<tr><td class=\"n\">" + std::to_string(p + 1) + "</td><td>" + name_html(place.name) +
             "</td><td class=\"n\">" + seconds(busy[p]) +
             "</td><td><span class=\"sharebox\"><span class=\"share\" style=\"width:" +
             fixed(share * 100, 1) + "%\"></span></span>" + fixed(share * 100, 1) + " %</td><td>" +
             (place.dropped_at >= 0 ? "at " + seconds(place.dropped_at) : "") + "</td></tr>\n";
  }
  *page += "</table>\n";

  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs[a].seconds > jobs[b].seconds; });
  order.resize(std::min(order.size(), LONGEST_JOBS));
  *page += "<h2>The " + std::to_string(LONGEST_JOBS) +
           " longest jobs</h2>\n<p>Seconds over all of a job's tries.</p>\n"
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
  std::string page;
  // About 200 bytes a bar: a few thousand tries make a page of a megabyte or less.
  page.reserve(8192 + 200 * report.tries.size() + 300 * report.places.size());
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

  page += "<p class=\"legend\">";
  for (const outcome_look& o : OUTCOMES)
    page += std::string("<span><span class=\"swatch ") + o.css + "\"></span>" + o.word + "</span>";
  page += "</p>\n";
  put_timeline(report, &page);
  put_tables(report, &page);
  page += "</body>\n</html>\n";
  return page;
}
