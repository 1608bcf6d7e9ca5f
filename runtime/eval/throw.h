// Non-local exits as C++ exceptions carrying a 32-bit throw code.
//
// A throw of code c lands at the innermost catch point whose level is at least c
// (unsigned). A catch point is a try/catch that rethrows codes above its level:
//
//     try { ... } catch (const zor_throw& t) { if (t.code > level) throw; ...handle... }
//
// State that a catch point restores (stack tops, the mold cycle guard, tracing flags)
// is restored by RAII guards, never by catch (...).
#pragma once

#include <cstdint>

namespace zor {

enum throw_code : uint32_t {
    THROW_ERROR = 0x7FFFFFFF,
    THROW_BREAK = 0x7FFFFFFE,
    THROW_CONTINUE = 0x7FFFFFFD,
    THROW_RETURN = 0x7FFFFFFC,
    THROW_EXIT = 0x7FFFFFFB,
    THROW_THROW = 0x7FFFFFFA,
    THROW_QUIT = 0x0BADCAFE,
};

// The level of the catch point that takes every code.
inline constexpr uint32_t CATCH_ALL = 0xFFFFFFFF;

struct zor_throw {
    uint32_t code;
};

// The codes of the exits: break, continue, return, exit and throw.
inline constexpr bool is_exit_code(uint32_t code) { return code >= THROW_THROW && code <= THROW_BREAK; }

// An exit travelling as an exception has a type of its own: the catch points that take only
// exits catch this type, so an error passes them by in the unwinder's search instead of
// being caught and thrown again at each one.
struct zor_exit_throw : zor_throw {};

// The code of the throw travelling now, or of the last one caught.
extern uint32_t last_throw_code;

[[noreturn]] inline void throw_code(uint32_t code) {
    last_throw_code = code;
    if (is_exit_code(code)) throw zor_exit_throw{{code}};
    throw zor_throw{code};
}

}  // namespace zor
