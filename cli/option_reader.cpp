// The shared option reader: getopt_long in the order the arguments come,
// with its own one-line problems in place of getopt's messages.
#include "option_reader.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kivo_version.h"

namespace cli {
namespace {

// getopt_long's code of a long option without a letter: above every char.
constexpr int kLongOnly = 256;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// "--name" of "--name=value".
std::string option_text(const char* argument) {
  const char* equals = strchr(argument, '=');
  return equals == nullptr ? argument : std::string(argument, equals);
}

}  // namespace

namespace {

// What getopt_long is given for the options: its short letters and long
// table, and the code each option comes back as.
struct GetoptTable {
  std::string letters;
  std::vector<option> longs;
  std::vector<int> codes;
};

GetoptTable getopt_table(const std::vector<Option>& options) {
  // "-": the arguments in their order, each operand as code 1, so no
  // permutation and no POSIXLY_CORRECT steers the reading; ":": a missing
  // value is told apart from an unknown option.
  GetoptTable table;
  table.letters = "-:";
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    const int has_arg = o.takes == Takes::kNothing ? no_argument
                        : o.takes == Takes::kValue ? required_argument
                                                   : optional_argument;
    const int code = o.letter != 0 ? o.letter : kLongOnly + static_cast<int>(i);
    table.longs.push_back({o.name, has_arg, nullptr, code});
    table.codes.push_back(code);
    if (o.letter != 0) {
      table.letters += o.letter;
      if (o.takes == Takes::kValue) table.letters += ':';
      if (o.takes == Takes::kNumberIfNext) table.letters += "::";
    }
  }
  table.longs.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// Why getopt_long refused `spelled`: a value given to an option of none, or
// an option it does not know; `known` is the option its letter names, if any.
std::string refusal(const Option* known, const std::string& spelled) {
  if (known != nullptr && spelled == "--" + std::string(known->name))
    return "option " + quoted(spelled) + " takes no value";
  if (known != nullptr) return "unknown option " + quoted(spelled);
  if (optopt != 0) return "unknown option " + quoted(std::string("-") + static_cast<char>(optopt));
  return "unknown option " + quoted(spelled);
}

}  // namespace

Reading read_options(const std::vector<std::string>& args, const Grammar& grammar, const TakeOption& take) {
  Reading reading;
  std::vector<Option> options = grammar.options;
  const size_t help = options.size();
  options.push_back({"help", 'h', Takes::kNothing});
  const size_t version = options.size();
  if (grammar.version) options.push_back({"version", 0, Takes::kNothing});

  const GetoptTable table = getopt_table(options);
  const std::string& letters = table.letters;
  const auto find = [&](int code) {
    for (size_t i = 0; i < table.codes.size(); ++i) {
      if (table.codes[i] == code) return i;
    }
    return options.size();
  };

  std::vector<std::string> copies = args;  // getopt_long wants char*, and argv[0]
  std::vector<char*> argv = {const_cast<char*>("")};
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  const auto fail = [&](const std::string& problem) {
    reading.outcome = Outcome::kUsageError;
    reading.problem = problem;
    return reading;
  };

  optind = 0;  // glibc starts afresh, whatever read before
  opterr = 0;
  for (;;) {
    int long_index = -1;
    const int code = getopt_long(argc, argv.data(), letters.c_str(), table.longs.data(), &long_index);
    if (code == -1) break;
    if (code == 1) {
      if (grammar.command_first) {
        reading.operands.assign(copies.begin() + (optind - 2), copies.end());
        return reading;
      }
      reading.operands.push_back(optarg);
      continue;
    }
    if (code == '?') {
      const size_t known = optopt == 0 ? options.size() : find(optopt);
      return fail(refusal(known < options.size() ? &options[known] : nullptr, option_text(argv[optind - 1])));
    }
    if (code == ':') return fail("option '--" + std::string(options[find(optopt)].name) + "' needs a value");

    const size_t i = find(code);
    if (long_index >= 0) {
      // getopt_long takes any unambiguous abbreviation; a script's "--thr"
      // would change meaning the day another option begins so.
      const bool separate = optarg != nullptr && optarg == argv[optind - 1];
      const std::string spelled = option_text(argv[optind - (separate ? 2 : 1)]);
      if (spelled != "--" + std::string(options[i].name)) return fail("unknown option " + quoted(spelled));
    }
    if (i == help) {
      reading.outcome = Outcome::kHelp;
      return reading;
    }
    if (grammar.version && i == version) {
      reading.outcome = Outcome::kVersion;
      return reading;
    }
    std::string value = optarg != nullptr ? optarg : "";
    if (options[i].takes == Takes::kNumberIfNext && optarg == nullptr && optind < argc &&
        isdigit(static_cast<unsigned char>(argv[optind][0])))
      value = argv[optind++];
    const std::string problem = take(i, value);
    if (!problem.empty()) return fail(problem);
  }
  // What follows "--".
  reading.operands.insert(reading.operands.end(), copies.begin() + (optind - 1), copies.end());
  return reading;
}

void print_version(const char* program) { printf("%s (Kivo) %s\n", program, kKivoVersion); }

bool decimal_number(const std::string& text, double low, double high, double* value) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  // Without a point the "1" merely passes the digit check and never enters the number. "5" is
  // accepted, while "5." and ".5" fail on an empty part.
  const std::string fraction = point == std::string::npos ? "1" : text.substr(point + 1);
  const auto digits = [](const std::string& part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  // This comes before from_chars, which would itself accept "-5", "inf" and "nan".
  if (!digits(whole) || !digits(fraction)) return false;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
  // A number too large for a double comes back as an error here. On any refusal *value keeps what
  // the caller had in it.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return false;
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

}  // namespace cli
