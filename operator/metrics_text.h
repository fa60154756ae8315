// The Prometheus text exposition format (version 0.0.4): one HELP and TYPE
// line per family, then its samples, label values escaped.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vt {

class MetricsText {
 public:
  using Labels = std::vector<std::pair<std::string, std::string>>;
  // Starts a family; `type` is "counter" or "gauge".
  void Family(const std::string& name, const std::string& type, const std::string& help);
  // A sample of the family started last.
  void Sample(double value, const Labels& labels = {});
  const std::string& text() const { return text_; }

 private:
  std::string name_;
  std::string text_;
};

}  // namespace vt
