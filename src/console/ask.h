// The questions of the dialogue: a prompt, an answer read from the
// console, and a one-line message and the question again for an answer
// that cannot be used. Its own unit because it is the dialogue's policy
// over the console's tokens: a refused answer gets its message, and the
// rest of its line is thrown away (console::drop_line), so that the clerk
// types the whole line again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emp {

// Prints prompt and reads a number; nullopt when the token is none.
std::optional<std::int32_t> take_int(std::string_view prompt);
// Prints prompt and reads a text of at most max bytes; too_long is the
// message for a longer one. nullopt when the token is refused.
std::optional<std::string> take_text(std::string_view prompt, std::size_t max,
                                     std::string_view too_long);
// As take_int and take_text, asking again until the answer is one.
std::int32_t ask_int(std::string_view prompt);
std::string ask_text(std::string_view prompt, std::size_t max,
                     std::string_view too_long);
// Prints question and reads a yes-or-no answer: only the number 1 is yes,
// any other number no; a token that is no number is refused and the
// question asked again.
bool ask_yes(std::string_view question);

}  // namespace emp
