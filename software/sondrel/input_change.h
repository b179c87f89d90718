// What the bench dialogs' workers change on the oscilloscope view, and the view's side of it,
// so the dialogs reach the view that owns them without knowing it.
#pragma once

namespace sondrel {

// `count` inputs from `first` get a range, offset and coupling (applied to the front end and
// their panes) and, with `trigger`, a time base and trigger (their acquisition records applied).
struct InputChange {
  int first = 0;
  int count = 0;
  bool settings = true;  // range, offset and coupling below
  int range = 2;
  double offset = 0;
  int coupling = 1;
  bool trigger = false;
  int time_base = 0;
  int source = 0;
  int edge = 0;
  double level = 1.0;
};

class InputChanger {
 public:
  // Any thread: carried out on the view's thread (the caller waits); false when the view's
  // window is gone.
  virtual bool ChangeInputs(const InputChange& change) = 0;

 protected:
  virtual ~InputChanger() = default;
};

}  // namespace sondrel
