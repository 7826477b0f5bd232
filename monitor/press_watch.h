// Every pointer button press and release on an X screen, for the simulated
// controller and txdat doctor --touch: XInput 2 raw events on the root window see each press, and a
// synchronous passive grab on the root, replayed at once, holds the release
// back until the sample is written. No client loses a button event.
#pragma once

#include <string>

typedef struct _XDisplay Display;

struct PointerButton {
  bool press = false;  // false: a release
  int button = 0;
  unsigned long time = 0;  // server time in milliseconds
  bool located = false;    // presses: the position below is known
  double x = 0, y = 0;     // root-window pixels at the press
  // The server keeps this press, and every pointer event after it, from the
  // other clients until replay(): the release cannot overtake the sample.
  bool held = false;
};

class PressWatch {
 public:
  PressWatch() = default;
  ~PressWatch();
  PressWatch(const PressWatch&) = delete;
  PressWatch& operator=(const PressWatch&) = delete;

  // Connects (empty name: $DISPLAY), checks for XInput 2.1 or later, selects
  // the raw button events of all master devices on the default root window
  // and, when `hold` is set, takes the passive grab. A grab that another
  // client's grab blocks is no failure: `warning` says so and presses are
  // then only seen, not held. On true the selection is in force. A lost
  // connection is said on standard error after `tag`, the caller's own
  // ("tx-simdriver: "), unless the caller sets an I/O error handler of its own.
  bool open(const std::string& display_name, bool hold, const char* tag, std::string* why, std::string* warning);

  int connection_fd() const;
  const std::string& display_name() const { return name_; }
  int root_width() const { return root_width_; }
  int root_height() const { return root_height_; }
  bool holding() const { return holding_; }

  // The next button event among those the connection holds or can read
  // without blocking; false when there is none.
  bool next(PointerButton* event);

  // Sends a held press on to the windows, as if the grab had never been
  // there; the release follows it.
  void replay();

  // Whether a button release already waits in the connection. For a press
  // that was not held this means the server has passed the release on, so
  // the window under the pointer may have it before the sample.
  bool release_waiting();

 private:
  bool held_press_follows();
  void locate(int device, PointerButton* event);
  Display* display_ = nullptr;
  std::string name_;
  int xi_opcode_ = 0;
  unsigned long root_ = 0;
  bool holding_ = false;
  int root_width_ = 0, root_height_ = 0;
};
