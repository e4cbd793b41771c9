#pragma once
// The scripts' texts on their way to and from libxml2. A script holds the program's Windows-1252
// bytes and declares them ISO-8859-1, so each byte travels as the character of the same number.
#include <string>
#include <string_view>

namespace nbx::scripts {

// True when every byte is ASCII, which both forms below leave as it stands.
bool IsAsciiText(std::string_view text);
// Program text (UTF-8) to the writer's form: its Windows-1252 bytes, each as that character.
std::string ToScriptCharacters(std::string_view utf8);
// Parser text (UTF-8) back to program text: U+0080..U+009F are Windows-1252 bytes of the file.
std::string FromScriptCharacters(std::string_view utf8);

}  // namespace nbx::scripts
