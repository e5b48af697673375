// The platform's input queries: a desktop has no second touch screen, so each
// answers a neutral value.
#include "Bindings.h"

namespace kld {

namespace {

// These sites serve only the prologue calls; no answer below depends on them.
constexpr BindingSite isScreenSpaceGetter{"get_secondaryTouchIsScreenSpace", kInputBindingsSource,
                                          15};
constexpr BindingSite isScreenSpaceSetter{"set_secondaryTouchIsScreenSpace", kInputBindingsSource,
                                          27};
constexpr BindingSite secondaryTouch{"GetSecondaryTouch", kInputBindingsSource, 40};
constexpr BindingSite touchCount{"get_touchCountSecondary", kInputBindingsSource, 59};
constexpr BindingSite enabled{"get_secondaryTouchEnabled", kInputBindingsSource, 71};
constexpr BindingSite width{"get_secondaryTouchWidth", kInputBindingsSource, 83};
constexpr BindingSite height{"get_secondaryTouchHeight", kInputBindingsSource, 95};

// As the casts erase the signatures, a changed return type or parameter here compiles without
// complaint and must be matched by the caller's declaration.
const InternalCall inputBindings[] = {
    {"MirelEngine.KLD.KLDInput::get_secondaryTouchIsScreenSpace",
     reinterpret_cast<const void *>(&inputGetSecondaryTouchIsScreenSpace)},
    {"MirelEngine.KLD.KLDInput::set_secondaryTouchIsScreenSpace",
     reinterpret_cast<const void *>(&inputSetSecondaryTouchIsScreenSpace)},
    {"MirelEngine.KLD.KLDInput::GetSecondaryTouch",
     reinterpret_cast<const void *>(&inputGetSecondaryTouch)},
    {"MirelEngine.KLD.KLDInput::get_touchCountSecondary",
     reinterpret_cast<const void *>(&inputGetTouchCountSecondary)},
    {"MirelEngine.KLD.KLDInput::get_secondaryTouchEnabled",
     reinterpret_cast<const void *>(&inputGetSecondaryTouchEnabled)},
    {"MirelEngine.KLD.KLDInput::get_secondaryTouchWidth",
     reinterpret_cast<const void *>(&inputGetSecondaryTouchWidth)},
    {"MirelEngine.KLD.KLDInput::get_secondaryTouchHeight",
     reinterpret_cast<const void *>(&inputGetSecondaryTouchHeight)},
};

} // namespace

std::size_t registerInputBindings() { return registerTable(inputBindings); }

bool inputGetSecondaryTouchIsScreenSpace() {
  bindingPrologue(isScreenSpaceGetter);
  return false;
}

// The value is dropped, so the getter still answers false after a call with true.
void inputSetSecondaryTouchIsScreenSpace(bool) { bindingPrologue(isScreenSpaceSetter); }

// The index is ignored and not range-checked: 0, 7 and -1 all give the same value-initialised
// Touch.
Touch inputGetSecondaryTouch(std::int32_t) {
  bindingPrologue(secondaryTouch);
  return Touch{};
}

// Must stay in step with GetSecondaryTouch: with a count of 0, a loop over the touches never asks
// for one.
std::int32_t inputGetTouchCountSecondary() {
  bindingPrologue(touchCount);
  return 0;
}

// The false here agrees with the zero count and the zero size; a change to one of these answers
// calls for the others.
bool inputGetSecondaryTouchEnabled() {
  bindingPrologue(enabled);
  return false;
}

// Zero, not a placeholder size, so a caller that divides by the width or height has to rule out
// zero first.
std::int32_t inputGetSecondaryTouchWidth() {
  bindingPrologue(width);
  return 0;
}

std::int32_t inputGetSecondaryTouchHeight() {
  bindingPrologue(height);
  return 0;
}

} // namespace kld
