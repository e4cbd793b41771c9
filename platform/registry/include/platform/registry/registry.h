#pragma once
// Stands in for the registry: a tree of keys ("SOFTWARE\\Maker\\Product\\Section", compared without
// regard to ASCII case) holding DWORD, string and binary values, for the user's keys and the
// machine's keys. Each root lives in one text file under the settings folder (nbx::paths::settings():
// "user.reg", "machine.reg"). Every change re-reads the file under an exclusive lock (flock on a lock
// file beside it), applies itself and replaces the file atomically (temporary file, then rename), so
// two processes never lose each other's writes. A file that cannot be parsed is kept aside as
// "<name>.bad-<seconds>" and reported on standard error (and by lastError()), never silently emptied.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nbx::registry {

enum class Root { CurrentUser, LocalMachine };
enum class Type { Dword, String, Binary };

struct Value {
  Type type = Type::String;
  std::uint32_t dword = 0;
  std::string data;  // the string (UTF-8) or the raw bytes
};

// Keys. createKey makes the key and its parents (true: it exists afterwards; `existed` tells whether
// it was there before); openKey only tells whether the key exists. An empty key is a key.
bool createKey(Root root, std::string_view path, bool* existed = nullptr);
bool openKey(Root root, std::string_view path);
// Deletes the key with its values and subkeys; false when it did not exist.
bool deleteKey(Root root, std::string_view path);
std::vector<std::string> subKeys(Root root, std::string_view path);
std::vector<std::string> valueNames(Root root, std::string_view path);

// Values. A missing key or value reads as nullopt. Setting a value creates its key.
std::optional<Value> getValue(Root root, std::string_view path, std::string_view name);
std::optional<std::uint32_t> getDword(Root root, std::string_view path, std::string_view name);
std::optional<std::int32_t> getInt(Root root, std::string_view path, std::string_view name);
std::optional<std::string> getString(Root root, std::string_view path, std::string_view name);
std::optional<std::string> getBinary(Root root, std::string_view path, std::string_view name);
bool setValue(Root root, std::string_view path, std::string_view name, const Value& v);
bool setDword(Root root, std::string_view path, std::string_view name, std::uint32_t v);
bool setInt(Root root, std::string_view path, std::string_view name, std::int32_t v);
bool setString(Root root, std::string_view path, std::string_view name, std::string_view v);
bool setBinary(Root root, std::string_view path, std::string_view name, std::string_view bytes);
bool deleteValue(Root root, std::string_view path, std::string_view name);

// The application's keys as the system builds them: "SOFTWARE\\<maker>\\<product>" and
// "SOFTWARE\\<maker>\\<product>\\<section>".
std::string appKey(std::string_view maker, std::string_view product);
std::string appSection(std::string_view maker, std::string_view product, std::string_view section);

// The last failure of this thread's registry calls (empty when none).
std::string lastError();

// Reads a settings file's text form as the store does, without a file; `rewritten` (when given)
// receives the form the store writes for it. False with `error` on the first bad line.
bool readTextForm(const std::string& textForm, std::string* rewritten, std::string* error);

}  // namespace nbx::registry
