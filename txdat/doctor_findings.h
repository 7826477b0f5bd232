// txdat doctor: the findings it collects, the text helpers that word them,
// and the two ways it prints them (lines of text, one JSON object).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "text_format.h"

namespace doctor {

enum class Level { kOk, kNote, kProblem };

struct Finding {
  Level level;
  std::string topic;
  std::string text;
};

struct Findings {
  std::vector<Finding> list;
  void add(Level level, const std::string& topic, const std::string& text) {
    list.push_back({level, topic, text});
  }
  bool any_problem() const {
    return std::any_of(list.begin(), list.end(),
                       [](const Finding& f) { return f.level == Level::kProblem; });
  }
};

std::string shown(const std::string& text);

struct DisplayFacts;  // doctor_checks.h

void print_text(const Findings& f);
void print_json(const Findings& f, const DisplayFacts& d, const std::string& settings, int status);

}  // namespace doctor
