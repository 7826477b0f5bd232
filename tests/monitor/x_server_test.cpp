// What tells Xwayland apart: its extension (Xwayland 23.1 on) or an output
// named as every Xwayland names them; other servers' names tell nothing.
#include <gtest/gtest.h>

// After GoogleTest: Xlib's None macro would break its headers.
#include "x_server.h"

namespace {

TEST(XwaylandSign, TheExtensionOrAnXwaylandOutputName) {
  const struct {
    bool extension;
    std::vector<std::string> outputs;
    const char* sign;
  } rows[] = {
      {true, {}, "it has the XWAYLAND extension"},
      {true, {"XWAYLAND0"}, "it has the XWAYLAND extension"},
      {false, {"XWAYLAND0"}, "it names its RandR output XWAYLAND0"},
      {false, {"DUMMY0", "XWAYLAND3"}, "it names its RandR output XWAYLAND3"},
      {false, {"DUMMY0", "DUMMY1"}, ""},
      {false, {"screen"}, ""},  // Xvfb
      {false, {"eDP-1", "my-XWAYLAND"}, ""},
      {false, {"xwayland0"}, ""},
      {false, {}, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(xwayland_sign(row.extension, row.outputs), row.sign)
        << row.extension << " " << (row.outputs.empty() ? "" : row.outputs.back());
  }
}

}  // namespace
