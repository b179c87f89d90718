// A list of every drawing primitive a context made, with its arguments: tests check drawing by
// what was drawn, not only by pixels.
//
// A recording context (recording_dc.h) notes each primitive it draws; contexts made compatible
// with it note theirs into the same recorder, each under its own number. The recorder may be
// read from any thread while others draw.
#pragma once

#include <string>
#include <vector>

#include "platform/base/lock.h"

namespace toolkit {

struct GdiRecord {
  int dc = 0;      // the context's number within its recorder (1 is the recording context)
  std::string op;  // "LineTo", "FillRect", "BitBlt", "GdipDrawLine", ...
  std::vector<double> args;
  std::string text;  // DrawText's text

  std::string ToString() const;
};

class GdiRecorder {
 public:
  void Add(GdiRecord record);
  // A number for a new context.
  int NextDc();
  std::vector<GdiRecord> Records() const;
  // The records of one operation, in order.
  std::vector<GdiRecord> Of(const std::string& op) const;
  size_t Count(const std::string& op) const { return Of(op).size(); }
  void Clear();

 private:
  mutable base::Lock mu_;
  std::vector<GdiRecord> records_ GUARDED_BY(mu_);
  int next_dc_ GUARDED_BY(mu_) = 0;
};

}  // namespace toolkit
