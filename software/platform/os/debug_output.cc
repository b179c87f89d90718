/*
 * Routes debugger output text either to an in-process capture used by tests or to the base log,
 * and formats text with a printf dialect of the Windows C runtime. The capture state is one
 * process-wide locked record: ScopedDebugOutputCapture turns it on and off, and OutputDebugStringA
 * checks it before logging. Logged lines are rate-limited per distinct text through a bounded map
 * of limiters. FormatDebugV parses each conversion itself (flags, width, precision, size prefix),
 * rebuilds a standard spec, and lets snprintf or AppendText produce the piece.
 */
#include "platform/os/debug_output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/text.h"

namespace os {
namespace {

struct Capture {
  base::Lock mu;
  bool active GUARDED_BY(mu) = false;
  std::vector<std::string> texts GUARDED_BY(mu);
};

Capture& GetCapture() {
  // Allocated and never destroyed, so it stays usable from code that runs during static
  // destruction.
  static Capture* capture = new Capture;
  return *capture;
}

// A text handed over again and again (a peer's bad transfers on the USB link, say) is written
// to the log at the rate of the log's other lines a peer can cause: one limiter per text, for
// the first texts seen; the others are written as they come.
constexpr size_t kLimitedTexts = 256;

struct Repeats {
  base::Lock mu;
  std::map<std::string, std::unique_ptr<logging::LogRateLimiter>, std::less<>> limiters GUARDED_BY(mu);
};

logging::LogRateLimiter* LimiterFor(const std::string& text) {
  static Repeats* repeats = new Repeats;
  base::AutoLock lock(repeats->mu);
  auto it = repeats->limiters.find(text);
  if (it != repeats->limiters.end()) return it->second.get();
  // Once 256 distinct texts hold limiters, new texts get none and are logged without limit; texts
  // seen earlier keep theirs.
  if (repeats->limiters.size() >= kLimitedTexts) return nullptr;
  return repeats->limiters.emplace(text, std::make_unique<logging::LogRateLimiter>()).first->second.get();
}

enum class Size { kDefault, kChar, kShort, kLong64, kPointer, kWide };

// Applies width, precision and the '-' flag of a %s conversion to an already converted text.
void AppendText(std::string& out, std::string_view text, const std::string& flags, int width, int precision) {
  // Precision cuts, width pads: "abc" with precision 2 and width 5 gives "   ab", or "ab   " with
  // the '-' flag.
  if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text = text.substr(0, precision);
  size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
  bool left = flags.find('-') != std::string::npos;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

std::string WideText(const char16_t* text) {
  if (text == nullptr) return "(null)";
  std::u16string_view view(text);
  auto utf8 = Utf16ToUtf8(view);
  if (utf8) return *utf8;
  // Unpaired surrogates: keep what is ASCII so the line still says something.
  std::string out;
  // Each non-ASCII unit becomes '?', so a text with a lone surrogate still keeps its ASCII
  // letters.
  for (char16_t c : view) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

void OutputDebugStringA(const char* text) {
  if (text == nullptr) return;
  Capture& capture = GetCapture();
  {
    base::AutoLock lock(capture.mu);
    // While a capture is active the text is stored exactly as given and never reaches the log.
    if (capture.active) {
      capture.texts.emplace_back(text);
      return;
    }
  }
  // Checked before any copy or limiter lookup, so disabled INFO logging costs nothing more.
  if (!LOG_IS_ON(INFO)) return;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The limiter is keyed by the line with its trailing CR/LF stripped, so "x\n" and "x" share one.
  logging::LogRateLimiter* limiter = LimiterFor(line);
  if (limiter == nullptr) {
    LOG(INFO) << line;
    return;
  }
  logging::RateLimitedLogMessage(*limiter, __FILE__, __LINE__, logging::LOG_INFO).stream() << line;
}

std::string FormatDebugV(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  va_list ap;
  // Reads from a copy, so the caller's `args` is left untouched and may be reused.
  va_copy(ap, args);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* start = p++;
    // Only "%%" right after the percent sign is a literal; "%5%" reaches the default case and is
    // written as it stands.
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p != '\0' && strchr("-+ #0", *p) != nullptr) flags.push_back(*p++);
    int width = -1;
    if (*p == '*') {
      // A negative '*' width means left-justify, as in C: -4 becomes the '-' flag with width 4.
      width = va_arg(ap, int);
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') width = (width < 0 ? 0 : width * 10) + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        // A negative '*' precision stays below zero and is then left out of the spec, so it counts
        // as unset.
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    Size size = Size::kDefault;
    // "I64" and "I32" are tried before the bare 'I', which would otherwise take only their first
    // letter; "I32" keeps the default 32-bit size.
    if (strncmp(p, "I64", 3) == 0) {
      size = Size::kLong64;
      p += 3;
    } else if (strncmp(p, "I32", 3) == 0) {
      p += 3;
    } else if (*p == 'I' || *p == 'z') {
      size = Size::kPointer;
      ++p;
    } else if (strncmp(p, "ll", 2) == 0) {
      size = Size::kLong64;
      p += 2;
    } else if (strncmp(p, "hh", 2) == 0) {
      size = Size::kChar;
      p += 2;
    } else if (*p == 'h') {
      size = Size::kShort;
      ++p;
    } else if (*p == 'l' || *p == 'w') {
      size = Size::kWide;  // 32-bit for integers, UTF-16 for texts
      ++p;
    }
    char conv = *p;
    if (conv == '\0') {
      // "abc%5" ends as "abc%5": the whole pending conversion is copied from its '%'.
      out.append(start);  // an unfinished conversion is written as it stands
      break;
    }
    ++p;
    // Built by appends: g++ 12 at -O3 warns falsely (-Wrestrict) on string concatenation here.
    std::string spec(1, '%');
    spec.append(flags);
    if (width >= 0) spec.append(std::to_string(width));
    if (precision >= 0) spec.append(1, '.').append(std::to_string(precision));
    char buf[128];
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        bool is_signed = conv == 'd' || conv == 'i';
        // 64-bit and pointer-sized values are formatted with "ll"; for pointers the size_t read is
        // widened to 64 bits first.
        if (size == Size::kLong64 || size == Size::kPointer) {
          uint64_t v = size == Size::kLong64 ? va_arg(ap, uint64_t) : static_cast<uint64_t>(va_arg(ap, size_t));
          spec.append("ll").append(1, is_signed ? 'd' : conv);
          if (is_signed) {
            snprintf(buf, sizeof(buf), spec.c_str(), static_cast<long long>(v));
          } else {
            snprintf(buf, sizeof(buf), spec.c_str(), static_cast<unsigned long long>(v));
          }
        } else {
          unsigned v = va_arg(ap, unsigned);
          // Short and char sizes are narrowed after the 32-bit read: %hhd of 200 gives -56, %hx of
          // 0x12345 gives 2345.
          if (size == Size::kShort) v = is_signed ? static_cast<unsigned>(static_cast<int16_t>(v)) : v & 0xFFFFu;
          if (size == Size::kChar) v = is_signed ? static_cast<unsigned>(static_cast<int8_t>(v)) : v & 0xFFu;
          spec += conv;
          if (is_signed) {
            snprintf(buf, sizeof(buf), spec.c_str(), static_cast<int>(v));
          } else {
            snprintf(buf, sizeof(buf), spec.c_str(), v);
          }
        }
        out += buf;
        break;
      }
      case 'c':
      case 'C': {
        int c = va_arg(ap, int);
        std::string text;
        if (conv == 'C' || size == Size::kWide) {
          // A 'C' or wide character is one UTF-16 unit; a surrogate alone cannot convert and
          // prints as '?'.
          char16_t wide[2] = {static_cast<char16_t>(c), 0};
          text = WideText(wide);
        } else {
          text.push_back(static_cast<char>(c));
        }
        AppendText(out, text, flags, width, -1);
        break;
      }
      case 's':
      case 'S': {
        if (conv == 'S' || size == Size::kWide) {
          AppendText(out, WideText(va_arg(ap, const char16_t*)), flags, width, precision);
        } else {
          const char* text = va_arg(ap, const char*);
          // A null narrow text prints as "(null)" rather than being read.
          AppendText(out, text != nullptr ? text : "(null)", flags, width, precision);
        }
        break;
      }
      case 'p': {
        void* v = va_arg(ap, void*);
        // Width comes from the pointer size (16 hex digits with 8-byte pointers); flags and width
        // of the conversion are then applied as for text, and precision is ignored.
        snprintf(buf, sizeof(buf), "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(v));
        AppendText(out, buf, flags, width, -1);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': {
        double v = va_arg(ap, double);
        spec += conv;
        snprintf(buf, sizeof(buf), spec.c_str(), v);
        out += buf;
        break;
      }
      default:
        // Unknown conversions (and %n, which writes memory) are written as they stand.
        out.append(start, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

std::string FormatDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatDebugV(format, args);
  va_end(args);
  return out;
}

ScopedDebugOutputCapture::ScopedDebugOutputCapture() {
  Capture& capture = GetCapture();
  base::AutoLock lock(capture.mu);
  // Only one capture may be active at a time; they all share the single record.
  DEBUG_CHECK(!capture.active);
  capture.active = true;
  capture.texts.clear();
}

ScopedDebugOutputCapture::~ScopedDebugOutputCapture() {
  Capture& capture = GetCapture();
  base::AutoLock lock(capture.mu);
  capture.active = false;
  // Clearing on destruction means the next capture never sees texts left over from this one.
  capture.texts.clear();
}

std::vector<std::string> ScopedDebugOutputCapture::texts() const {
  Capture& capture = GetCapture();
  base::AutoLock lock(capture.mu);
  return capture.texts;
}

std::vector<std::string> ScopedDebugOutputCapture::Matching(const std::string& part) const {
  std::vector<std::string> out;
  // Filters a copy taken under the lock, so the search runs without holding it.
  for (auto& text : texts()) {
    if (text.find(part) != std::string::npos) out.push_back(text);
  }
  return out;
}

void ScopedDebugOutputCapture::Clear() {
  Capture& capture = GetCapture();
  base::AutoLock lock(capture.mu);
  capture.texts.clear();
}

}  // namespace os
