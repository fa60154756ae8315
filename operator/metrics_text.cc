/*
 * Builds the exposition text by appending: Family() writes a family's header lines and remembers
 * its name, which each following Sample() puts before its labels and value. Family() must
 * therefore come before the first Sample().
 */
#include "operator/metrics_text.h"

#include <cmath>
#include <cstdio>

namespace vt {
namespace {

std::string EscapeLabel(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void MetricsText::Family(const std::string& name, const std::string& type,
                         const std::string& help) {
  name_ = name;
  text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::Sample(double value, const Labels& labels) {
  text_ += name_;
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_ += labels[i].first + "=\"" + EscapeLabel(labels[i].second) + "\"";
    }
    text_ += '}';
  }
  // Whole numbers without an exponent, so a counter reads as the count.
  if (std::floor(value) == value && std::fabs(value) < 1e15) {
    // The bound of 1e15 keeps the cast well within long long.
    text_ += " " + std::to_string(static_cast<long long>(value)) + "\n";
  } else {
    char number[32];
    // 17 significant digits let a reader recover the exact double; the longest such number still
    // fits the buffer.
    std::snprintf(number, sizeof number, " %.17g\n", value);
    text_ += number;
  }
}

}  // namespace vt
