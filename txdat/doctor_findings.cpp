// txdat doctor: the findings worded and printed, as lines of text or as one
// JSON object that holds the same findings and what the display showed.
#include "doctor_findings.h"

#include <X11/extensions/Xrandr.h>

#include <cstdio>

#include "doctor_checks.h"
#include "geometry_scan.h"
#include "json_text.h"
#include "monitor_geometry.h"

namespace doctor {
namespace {

const char* level_name(Level level) {
  switch (level) {
    case Level::kOk:
      return "ok";
    case Level::kNote:
      return "note";
    case Level::kProblem:
      return "problem";
  }
  return "?";
}

}  // namespace

// Names come from files anyone may have edited: what cannot be shown is
// escaped. That includes the C1 controls (a terminal takes 0x9b, or U+009B,
// as the start of a command), raw or in UTF-8, but not the bytes of other
// UTF-8 characters.
std::string shown(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c >= 0x80 ? utf8_length(text, i) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) {
      out += format("\\x%02x", c);
    } else if (c == 0xc2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += format("\\xc2\\x%02x", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (length > 1) {
      out += text.substr(i, length);  // whole, so none of its bytes is taken for a control
      i += length - 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void print_text(const Findings& f) {
  for (const Finding& finding : f.list) {
    printf("%-8s%s: %s\n", level_name(finding.level), finding.topic.c_str(), finding.text.c_str());
  }
}

void print_json(const Findings& f, const DisplayFacts& d, const std::string& settings, int status) {
  printf("{\"display\": %s, \"settings\": %s, ", json_string(d.name).c_str(),
         json_string(settings).c_str());
  const TouchMonitorReport& r = d.report;
  printf("\"touch_monitor\": {\"name\": %s, ",
         d.display != nullptr ? json_string(r.name).c_str() : "null");
  if (r.name_result || r.name_origin.ended_without_value) {
    printf("\"source\": {\"path\": %s, \"line\": %d}, ", json_string(r.name_origin.path).c_str(),
           r.name_origin.line);
  } else {
    printf("\"source\": null, ");
  }
  if (d.area.known) {
    const MonitorGeometry& g = d.area.rectangle;
    printf("\"output\": %s, \"rectangle\": [%d, %d, %d, %d]}, ",
           d.area.output.empty() ? "null" : json_string(d.area.output).c_str(), g.x, g.y, g.width,
           g.height);
  } else {
    printf("\"output\": null, \"rectangle\": null}, ");
  }
  printf("\"outputs\": [");
  bool first = true;
  for (const ScannedOutput& o : r.scan.outputs) {
    if (!o.info) continue;
    printf("%s{\"name\": %s, \"connected\": %s, \"rectangle\": ", first ? "" : ", ",
           json_string(o.name).c_str(), o.connection == RR_Connected ? "true" : "false");
    if (o.has_rectangle) {
      printf("[%d, %d, %d, %d]}", o.rectangle.x, o.rectangle.y, o.rectangle.width,
             o.rectangle.height);
    } else {
      printf("null}");
    }
    first = false;
  }
  printf("], \"x_server\": ");
  const ServerFacts& s = d.server;
  if (s.looked) {
    printf("{\"xwayland\": %s, \"log\": %s, \"tavrix_devices\": [",
           s.xwayland.empty() ? "false" : "true",
           s.log_path.empty() ? "null" : json_string(s.log_path).c_str());
    for (size_t i = 0; i < s.tavrix.size(); ++i) {
      printf("%s{\"name\": %s, \"line\": %d}", i ? ", " : "",
             json_string(s.tavrix[i].device).c_str(), s.tavrix[i].line);
    }
    printf("], \"input_devices\": ");
    if (s.xinput) {
      printf("[");
      for (size_t i = 0; i < s.input_devices.size(); ++i) {
        printf("%s%s", i ? ", " : "", json_string(s.input_devices[i]).c_str());
      }
      printf("]}");
    } else {
      printf("null}");
    }
  } else {
    printf("null");
  }
  printf(", \"findings\": [");
  for (size_t i = 0; i < f.list.size(); ++i) {
    const Finding& finding = f.list[i];
    printf("%s{\"level\": \"%s\", \"topic\": %s, \"text\": %s}", i ? ", " : "",
           level_name(finding.level), json_string(finding.topic).c_str(),
           json_string(finding.text).c_str());
  }
  printf("], \"exit_status\": %d}\n", status);
}

}  // namespace doctor
