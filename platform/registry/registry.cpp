/*
 * Keeps each root as a tree of nodes that is parsed from a text file and written back whole. The
 * public functions split the path, then hand a lambda to the root's Store, which supplies the
 * tree. Reads run on a cached tree that is parsed again when the file's stamp changes; changes run
 * on a freshly loaded tree under a file lock, are saved, and drop the cache. Lambdas must return
 * copies, because the tree is not theirs to keep once the Store call ends.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/time.h"

namespace nbx::registry {
namespace {

// The creating, setting and deleting calls clear this first. Reads do not, so an older message can
// outlive a successful read.
thread_local std::string t_lastError;

// Case-insensitive ordering of key and value names, as the registry compares them.
struct NoCase {
  // The maps treat two names as one entry when neither sorts before the other, so "Port" and
  // "PORT" share an entry.
  bool operator()(const std::string& a, const std::string& b) const {
    return text::toLowerAscii(a) < text::toLowerAscii(b);
  }
};

// The root node has an empty name and stands for no key; its children are the top-level keys.
struct Node {
  std::string name;  // as first created
  std::map<std::string, std::pair<std::string, Value>, NoCase> values;  // key: name; pair: name as written, value
  std::map<std::string, std::unique_ptr<Node>, NoCase> children;
};

// Both slashes separate and empty parts are dropped, so "\SOFTWARE//Maker\" gives "SOFTWARE" and
// "Maker". An empty path gives no parts, which walk resolves to the root node.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Worked out on each call, so a change of the settings folder is noticed; read() compares the name
// for that reason.
std::string fileOf(Root r) { return paths::join(paths::settings(), r == Root::CurrentUser ? "user.reg" : "machine.reg"); }

// ---- text form ------------------------------------------------------------------------------
// [Path\To\Key]
// "Name"=dword:0000001f
// "Name"="text with \" and \\ escaped, \n for line ends"
// "Name"=hex:01,02,ff
// "" names the default value.

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted string at s[i]; advances i past the closing quote.
bool unquote(const std::string& s, std::size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out.clear();
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    if (c == '\\') {
      if (i >= s.size()) return false;
      char e = s[i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default: return false;
      }
    } else {
      out += c;
    }
  }
  return false;
}

// Writes a key's section ahead of its subkeys' sections. A key without values still gets its
// "[path]" line, which is how empty keys survive a reload. Values held by the root node are not
// written, as it has no path.
void writeNode(std::ostringstream& os, const Node& n, const std::string& path) {
  if (!path.empty()) {
    os << "[" << path << "]\n";
    for (const auto& [k, nv] : n.values) {
      const auto& [name, v] = nv;
      os << quote(name) << "=";
      // The longest text is "dword:" plus 8 digits, 14 characters and the terminator, which fits
      // in 16.
      char buf[16];
      switch (v.type) {
        case Type::Dword:
          std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
          os << buf;
          break;
        case Type::String: os << quote(v.data); break;
        case Type::Binary:
          os << "hex:";
          for (std::size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.data[i]));
            os << buf;
          }
          break;
      }
      os << "\n";
    }
    os << "\n";
  }
  for (const auto& [k, child] : n.children) writeNode(os, *child, path.empty() ? child->name : path + "\\" + child->name);
}

// Follows the parts down from root. With create set, missing nodes are added and the result is not
// null; without it the tree is left unchanged and a missing part gives null.
Node* walk(Node& root, const std::vector<std::string>& parts, bool create) {
  Node* n = &root;
  for (const auto& p : parts) {
    auto it = n->children.find(p);
    if (it == n->children.end()) {
      if (!create) return nullptr;
      auto child = std::make_unique<Node>();
      child->name = p;
      it = n->children.emplace(p, std::move(child)).first;
    }
    n = it->second.get();
  }
  return n;
}

// Fills root as it reads, so after a failure root holds the entries before the bad line and the
// caller must discard it. A key that appears twice is merged, and a repeated value name takes the
// later value.
bool parse(const std::string& textForm, Node& root, std::string& err) {
  std::istringstream is(textForm);
  std::string line;
  Node* cur = nullptr;
  int lineNo = 0;
  while (std::getline(is, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines starting with ';' are skipped and not stored, so they are gone after the next save.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        err = "line " + std::to_string(lineNo) + ": bad key line";
        return false;
      }
      cur = walk(root, splitPath(line.substr(1, line.size() - 2)), true);
      continue;
    }
    std::size_t i = 0;
    std::string name;
    // A value line ahead of the first key line is refused, as there is no node to hold it. After
    // unquote, i stands just past the name's closing quote, where '=' must follow.
    if (!cur || !unquote(line, i, name) || i >= line.size() || line[i] != '=') {
      err = "line " + std::to_string(lineNo) + ": bad value line";
      return false;
    }
    ++i;
    Value v;
    std::string rest = line.substr(i);
    if (rest.rfind("dword:", 0) == 0) {
      char* end = nullptr;
      errno = 0;
      unsigned long d = std::strtoul(rest.c_str() + 6, &end, 16);
      // The explicit upper bound matters where unsigned long has 64 bits: "dword:100000000"
      // converts without an error but does not fit the field.
      if (errno || end == rest.c_str() + 6 || *end || d > 0xFFFFFFFFul) {
        err = "line " + std::to_string(lineNo) + ": bad dword";
        return false;
      }
      v.type = Type::Dword;
      v.dword = static_cast<std::uint32_t>(d);
    } else if (rest.rfind("hex:", 0) == 0) {
      v.type = Type::Binary;
      // For "hex:01,ff" k starts at 4, takes 01, meets the comma at 6, takes ff at 7 and stops at
      // 9, the length. "hex:" alone gives an empty binary value.
      std::size_t k = 4;
      while (k < rest.size()) {
        // Checking both digits first also keeps std::stoi below from throwing.
        if (k + 2 > rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[k])) ||
            !std::isxdigit(static_cast<unsigned char>(rest[k + 1]))) {
          err = "line " + std::to_string(lineNo) + ": bad hex";
          return false;
        }
        v.data += static_cast<char>(std::stoi(rest.substr(k, 2), nullptr, 16));
        k += 2;
        if (k < rest.size()) {
          if (rest[k] != ',') {
            err = "line " + std::to_string(lineNo) + ": bad hex";
            return false;
          }
          ++k;
        }
      }
    } else {
      std::size_t j = 0;
      v.type = Type::String;
      // The second test refuses text after the closing quote.
      if (!unquote(rest, j, v.data) || j != rest.size()) {
        err = "line " + std::to_string(lineNo) + ": bad string";
        return false;
      }
    }
    // Assigning to an existing entry keeps the map key's old spelling, so the name is stored again
    // in the pair to carry the latest one.
    cur->values[name] = {name, v};
  }
  return true;
}

// One root file, read under a lock and rewritten atomically.
class Store {
 public:
  explicit Store(Root r) : root_(r) {}

  // Reads need no lock: the file is only ever replaced whole by rename. The parsed tree is kept
  // while the file's identity, size and time stay the same.
  template <class F>
  auto read(F f) {
    std::lock_guard g(mu_);
    struct stat st {};
    std::string file = fileOf(root_);
    Stamp now{};
    if (::stat(file.c_str(), &st) == 0) now = Stamp{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (!cacheValid_ || !(now == stamp_) || file != cachedFile_) {
      cache_ = Node{};
      load(cache_);
      if (::stat(file.c_str(), &st) == 0)
        now = Stamp{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
      else
        now = Stamp{};
      stamp_ = now;
      cachedFile_ = file;
      cacheValid_ = true;
    }
    return f(cache_);
  }

  // f returns true when it changed the tree.
  template <class F>
  bool modify(F f) {
    std::lock_guard g(mu_);
    paths::makeDirs(paths::settings());
    // Held until modify returns, so loading, changing and saving form one step for other
    // processes. mu_ does the same for threads of this one.
    Locked lock(lockPath(), LOCK_EX);
    if (!lock.ok()) {
      t_lastError = "cannot lock " + lockPath() + ": " + std::strerror(errno);
      return false;
    }
    Node tree;
    load(tree);
    bool result = false;
    if (!f(tree, result)) return result;
    // Makes this process's next read parse the file again whatever its stamp says, even if the
    // save fails.
    cacheValid_ = false;
    return save(tree) && result;
  }

 private:
  // Holds the flock for its lifetime; closing the descriptor releases it. The lock sits on a
  // separate file because save replaces the data file, and a lock on the replaced one would not
  // stop a process that opens the new one.
  struct Locked {
    int fd = -1;
    Locked(const std::string& p, int op) {
      fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0 && ::flock(fd, op) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    ~Locked() {
      if (fd >= 0) ::close(fd);
    }
    bool ok() const { return fd >= 0; }
  };

  std::string lockPath() const { return fileOf(root_) + ".lock"; }

  void load(Node& tree) {
    std::string file = fileOf(root_);
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string err;
    if (!parse(ss.str(), tree, err)) {
      // Keep the unreadable file aside; the settings start again from empty.
      std::string aside = file + ".bad-" + std::to_string(time::now());
      in.close();
      ::rename(file.c_str(), aside.c_str());
      t_lastError = "settings file " + file + " cannot be read (" + err + "); kept as " + aside;
      std::fprintf(stderr, "registry: %s\n", t_lastError.c_str());
      // parse has already added the entries before the bad line; they are dropped too, so a
      // half-read file is not taken for the settings.
      tree = Node{};
    }
  }

  bool save(const Node& tree) {
    std::ostringstream os;
    writeNode(os, tree, "");
    std::string file = fileOf(root_);
    std::string err;
    if (!files::replaceFile(file, os.str(), 0600, &err)) {
      t_lastError = err;
      return false;
    }
    return true;
  }

  // The default size of -1 matches no real file, so the default stamp means "no file" and a
  // missing file can be cached as an empty tree.
  struct Stamp {
    ino_t ino = 0;
    off_t size = -1;
    time_t sec = 0;
    long nsec = 0;
    bool operator==(const Stamp&) const = default;
  };

  Root root_;
  std::mutex mu_;
  Node cache_;
  Stamp stamp_;
  std::string cachedFile_;
  bool cacheValid_ = false;
};

// One Store per root for the whole process, so its threads share the mutex and the cache.
Store& store(Root r) {
  static Store user(Root::CurrentUser), machine(Root::LocalMachine);
  return r == Root::CurrentUser ? user : machine;
}

}  // namespace

// Works on a local tree and touches neither the settings files nor lastError(). On failure
// `rewritten` is left unchanged.
bool readTextForm(const std::string& textForm, std::string* rewritten, std::string* error) {
  Node tree;
  std::string err;
  if (!parse(textForm, tree, err)) {
    if (error) *error = err;
    return false;
  }
  if (rewritten) {
    std::ostringstream os;
    writeNode(os, tree, "");
    *rewritten = os.str();
  }
  return true;
}

// An existing key counts as success without rewriting the file. The lookup comes before the
// creating walk, which would otherwise hide whether the key was there.
bool createKey(Root root, std::string_view path, bool* existed) {
  t_lastError.clear();
  auto parts = splitPath(path);
  bool was = false;
  bool ok = store(root).modify([&](Node& tree, bool& result) {
    was = walk(tree, parts, false) != nullptr;
    result = true;
    if (was) return false;
    walk(tree, parts, true);
    return true;
  });
  if (existed) *existed = was;
  return ok;
}

bool openKey(Root root, std::string_view path) {
  auto parts = splitPath(path);
  return store(root).read([&](Node& tree) { return walk(tree, parts, false) != nullptr; });
}

bool deleteKey(Root root, std::string_view path) {
  t_lastError.clear();
  auto parts = splitPath(path);
  // The root itself cannot be deleted.
  if (parts.empty()) return false;
  std::string last = parts.back();
  parts.pop_back();
  return store(root).modify([&](Node& tree, bool& result) {
    Node* parent = walk(tree, parts, false);
    // Erasing the child from its parent frees the whole subtree, since nodes own their children.
    result = parent && parent->children.erase(last) > 0;
    return result;
  });
}

std::vector<std::string> subKeys(Root root, std::string_view path) {
  auto parts = splitPath(path);
  return store(root).read([&](Node& tree) {
    std::vector<std::string> out;
    // A missing key gives an empty list, the same as a key without subkeys; openKey tells them
    // apart.
    if (Node* n = walk(tree, parts, false))
      for (const auto& [k, c] : n->children) out.push_back(c->name);
    return out;
  });
}

std::vector<std::string> valueNames(Root root, std::string_view path) {
  auto parts = splitPath(path);
  return store(root).read([&](Node& tree) {
    std::vector<std::string> out;
    // Gives the spelling of the latest write, whereas subKeys gives the one a key was created
    // with.
    if (Node* n = walk(tree, parts, false))
      for (const auto& [k, nv] : n->values) out.push_back(nv.first);
    return out;
  });
}

std::optional<Value> getValue(Root root, std::string_view path, std::string_view name) {
  auto parts = splitPath(path);
  std::string key(name);
  return store(root).read([&](Node& tree) -> std::optional<Value> {
    Node* n = walk(tree, parts, false);
    if (!n) return std::nullopt;
    auto it = n->values.find(key);
    if (it == n->values.end()) return std::nullopt;
    return it->second.second;
  });
}

std::optional<std::uint32_t> getDword(Root root, std::string_view path, std::string_view name) {
  auto v = getValue(root, path, name);
  // Types are not converted: a string "5" reads as nullopt here, just like a missing value.
  // getString and getBinary are equally strict.
  if (!v || v->type != Type::Dword) return std::nullopt;
  return v->dword;
}

std::optional<std::int32_t> getInt(Root root, std::string_view path, std::string_view name) {
  auto v = getDword(root, path, name);
  if (!v) return std::nullopt;
  // Keeps the bit pattern: setInt stores -1 as dword:ffffffff, which comes back here as -1.
  return static_cast<std::int32_t>(*v);
}

std::optional<std::string> getString(Root root, std::string_view path, std::string_view name) {
  auto v = getValue(root, path, name);
  if (!v || v->type != Type::String) return std::nullopt;
  return v->data;
}

std::optional<std::string> getBinary(Root root, std::string_view path, std::string_view name) {
  auto v = getValue(root, path, name);
  if (!v || v->type != Type::Binary) return std::nullopt;
  return v->data;
}

bool setValue(Root root, std::string_view path, std::string_view name, const Value& v) {
  t_lastError.clear();
  auto parts = splitPath(path);
  // A value on the root node would not be written by writeNode and so would be lost at the next
  // load.
  if (parts.empty()) {
    t_lastError = "no key path";
    return false;
  }
  std::string key(name);
  return store(root).modify([&](Node& tree, bool& result) {
    Node* n = walk(tree, parts, true);
    n->values[key] = {key, v};
    result = true;
    return true;
  });
}

bool setDword(Root root, std::string_view path, std::string_view name, std::uint32_t v) {
  return setValue(root, path, name, Value{Type::Dword, v, {}});
}

bool setInt(Root root, std::string_view path, std::string_view name, std::int32_t v) {
  return setDword(root, path, name, static_cast<std::uint32_t>(v));
}

bool setString(Root root, std::string_view path, std::string_view name, std::string_view v) {
  return setValue(root, path, name, Value{Type::String, 0, std::string(v)});
}

bool setBinary(Root root, std::string_view path, std::string_view name, std::string_view bytes) {
  return setValue(root, path, name, Value{Type::Binary, 0, std::string(bytes)});
}

bool deleteValue(Root root, std::string_view path, std::string_view name) {
  t_lastError.clear();
  auto parts = splitPath(path);
  std::string key(name);
  return store(root).modify([&](Node& tree, bool& result) {
    Node* n = walk(tree, parts, false);
    // Removes just the value; its key stays, even when left empty.
    result = n && n->values.erase(key) > 0;
    return result;
  });
}

std::string appKey(std::string_view maker, std::string_view product) {
  return "SOFTWARE\\" + std::string(maker) + "\\" + std::string(product);
}

std::string appSection(std::string_view maker, std::string_view product, std::string_view section) {
  return appKey(maker, product) + "\\" + std::string(section);
}

std::string lastError() { return t_lastError; }

}  // namespace nbx::registry
