#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace shadelint::testsupport {

// Sets the C runtime's time zone (TZ) for one scope, then puts back what was
// there before.
class TimeZoneScope {
public:
  explicit TimeZoneScope(const char *zone) {
    const char *old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_)
      old_ = old;
    set(zone);
  }
  ~TimeZoneScope() { set(hadOld_ ? old_.c_str() : nullptr); }
  TimeZoneScope(const TimeZoneScope &) = delete;
  TimeZoneScope &operator=(const TimeZoneScope &) = delete;

private:
  // Null removes the variable.
  static void set(const char *zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
#else
    if (zone)
      setenv("TZ", zone, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }

  bool hadOld_;
  std::string old_;
};

} // namespace shadelint::testsupport
