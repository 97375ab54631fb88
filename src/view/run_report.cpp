#include "view/run_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "view/report_tables.h"
#include "view/report_text.h"
#include "view/report_timeline.h"

namespace {

// The merged lanes' colour: none of the outcomes', so that the bars drawn over
// them stand out.
constexpr const char* BUSY_COLOUR = "#a9b4c2";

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
